#include "app/edit_tool.h"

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
