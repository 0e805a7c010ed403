#include "server/xml/xml_node.h"
#include "server/settings/settings.h"
