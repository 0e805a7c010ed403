#include "server/settings/settings.h"
#include "xml/xml_node.h"
