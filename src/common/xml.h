// The XML document model in one include: nodes, references and the DOM parser.
#pragma once

#include "common/xml_dom_parser.h"
#include "common/xml_element.h"
#include "common/xml_node.h"
