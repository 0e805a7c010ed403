#include "server/xml/xml_node.h"
