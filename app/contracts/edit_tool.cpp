#include "app/contracts/edit_tool.h"

#include "core/name_shortening.h"
#include "ui/panel.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex registryMutex;
std::vector<const CTool*>& Registered()
{
    static std::vector<const CTool*> tools;
    return tools;
}

}  // namespace

void RegisterTool(CTool* tool)
{
    if (!tool)
        return;
    std::lock_guard<std::mutex> guard(registryMutex);
    auto& tools = Registered();
    if (std::find(tools.begin(), tools.end(), tool) == tools.end())
        tools.push_back(tool);
}

void UnregisterTool(CTool* tool)
{
    std::lock_guard<std::mutex> guard(registryMutex);
    auto& tools = Registered();
    tools.erase(std::remove(tools.begin(), tools.end(), tool), tools.end());
}

bool IsRegisteredTool(const CTool* tool)
{
    if (!tool)
        return false;
    std::lock_guard<std::mutex> guard(registryMutex);
    const auto& tools = Registered();
    return std::find(tools.begin(), tools.end(), tool) != tools.end();
}

int CTool::Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolTip)
{
    if (!toolIcon || !toolIcon->data)
        return 0;
    id = toolId;
    icon = toolIcon;
    CopyTextTruncated(tip, 128, toolTip);
    return 1;
}

ToolSet& GlobalToolSet()
{
    static ToolSet set;
    return set;
}

CTool* FindTool(int toolId)
{
    for (CTool* tool : GlobalToolSet().tools)
        if (tool && tool->id == toolId && IsRegisteredTool(tool))
            return tool;
    return nullptr;
}

void ClearToolSet()
{
    ToolSet& set = GlobalToolSet();
    for (CTool* tool : set.tools) {
        if (tool && tool->optionsPanel)
            tool->optionsPanel->ReleaseBuffers(true);
        UnregisterTool(tool);
    }
    set.tools.clear();
}
