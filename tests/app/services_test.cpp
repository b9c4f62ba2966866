// The program's services: the start-up check over the whole program's wiring, and the scopes that
// keep what one test installs away from the next.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/contracts/command_ids.h"
#include "app/contracts/services.h"
#include "platform/ui_application.h"
#include "support/program_services.h"

namespace services_test {

namespace {

TEST(ProgramServices, TheProgramFillsEveryRequiredServiceAndTheCheckNamesWhatIsTakenAway)
{
    ASSERT_TRUE(InitUiApplication());
    AppServices services;
    InstallProgramServices(services);
    EXPECT_EQ(MissingServices(services), std::vector<std::string>{});
    for (const ServiceEntry& entry : DescribeServices(services))
        EXPECT_TRUE(entry.filled || !entry.required) << entry.name;

    services.saveDialog = nullptr;
    services.menuSources.languages = nullptr;
    EXPECT_EQ(MissingServices(services), (std::vector<std::string>{"menuSources (app)", "saveDialog (output)"}));
}

// The helper tests build the program with calls what main() calls, in its order.
TEST(ProgramServices, TheTableFollowsMain)
{
    std::ifstream file(DV_MAIN_SOURCE);
    ASSERT_TRUE(file) << DV_MAIN_SOURCE;
    std::stringstream text;
    text << file.rdbuf();
    const std::string source = text.str();
    std::vector<std::string> called;
    const std::regex call(R"((Install\w+)\((services)?\);)");
    for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it)
        called.push_back((*it)[1]);
    std::vector<std::string> installed;
    for (const ProgramPart& part : kProgramParts)
        installed.push_back(part.name);
    EXPECT_EQ(installed, called);
}

TEST(ProgramServices, AnEmptySetMissesEveryRequiredServiceAndOnlyThose)
{
    const AppServices empty;
    size_t required = 0;
    for (const ServiceEntry& entry : DescribeServices(empty)) {
        EXPECT_FALSE(entry.filled) << entry.name;
        required += entry.required ? 1 : 0;
    }
    EXPECT_EQ(MissingServices(empty).size(), required);
    EXPECT_LT(required, DescribeServices(empty).size()) << "the features not built yet are optional";
}

TEST(ServicesScope, ScopesInstallTheirServicesAndGiveThePreviousOnesBack)
{
    EXPECT_FALSE(Services().IsEditorCommandRegistered(cmd::kCurves)) << "nothing installed before the test";
    int opened = 0;
    AppServices outer;
    outer.RegisterEditorDialog(cmd::kCurves, [&opened](EditorCommandContext&) { ++opened; });
    {
        ServicesScope outerScope(outer);
        ASSERT_TRUE(Services().IsEditorCommandRegistered(cmd::kCurves));
        {
            AppServices inner;
            ServicesScope innerScope(inner);
            EXPECT_FALSE(Services().IsEditorCommandRegistered(cmd::kCurves));
            EXPECT_EQ(Services().FindEditorCommand(cmd::kCurves), nullptr);
        }
        const EditorCommandOpener* opener = Services().FindEditorCommand(cmd::kCurves);
        ASSERT_NE(opener, nullptr);
        EditorCommandContext context;
        (*opener)(context);
        EXPECT_EQ(opened, 1);
    }
    EXPECT_FALSE(Services().IsEditorCommandRegistered(cmd::kCurves));
    // An empty opener takes the command out of the table.
    outer.RegisterEditorDialog(cmd::kCurves, nullptr);
    EXPECT_EQ(outer.RegisteredEditorCommands(), std::vector<int>{});
}

}  // namespace

}  // namespace services_test
