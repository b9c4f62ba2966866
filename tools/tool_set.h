// The editor's tool set: the fifteen kinds of tool in creation order, of which this build creates
// those it has; the rest show greyed on the tool page.
#pragma once

#include "app/contracts/edit_tool.h"

class CCropTool;
class CFreeCropTool;

// Fills GlobalToolSet().kinds once (the table of ids, icon cells, tip keys and tool-page places).
void DescribeToolKinds();
// Loads the tool strip and creates every built tool in table order, then registers them all.
// False at the first failure, with nothing registered.
bool CreateTools();

CCropTool& CropTool();
CFreeCropTool& FreeCropTool();
