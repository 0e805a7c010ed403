#include "platform/odbc/odbc_link.h"
