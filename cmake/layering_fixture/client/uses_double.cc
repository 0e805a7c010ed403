#include "testing/fake_database.h"
