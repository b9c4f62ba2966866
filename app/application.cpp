#include "app/application.h"

#include <cstdio>

#include "app/contracts/application_data.h"
#include "app/contracts/temp_files.h"
#include "app/main_window.h"
#include "app/plugin_exchange.h"
#include "core/text16.h"
#include "platform/system_message_box.h"
#include "ui/resource_manager.h"

namespace {

// The plug-in forms of the command line, read from the whole line; false for any other line. The
// line is bytes: a path in it keeps a name that is not UTF-8.
bool ParsePluginCommand(const std::vector<std::string>& args, StartCommand* command)
{
    std::string joined;
    for (const std::string& arg : args)
        joined += (joined.empty() ? "" : " ") + arg;
    const std::u16string line = PathBytesToUtf16(joined);
    if (!line.empty() && line[0] == u'"') {
        command->pluginMode = kPluginQuotedCommand;
        return true;
    }
    const size_t blank = line.find(u' ');
    const std::u16string_view word = std::u16string_view(line).substr(0, blank);
    if (word.size() != 2 || word[0] != u'i')
        return false;
    const char16_t letter = word[1];
    command->pluginMode = letter >= u'0' && letter <= u'4' ? letter - u'0' + 1 : static_cast<int>(letter) - 47;
    std::u16string path;
    if (blank != std::u16string::npos) {
        const size_t start = line.find_first_not_of(u' ', blank);
        if (start != std::u16string::npos)
            path = line.substr(start);
    }
    if (!path.empty() && path[0] == u'"') {
        const size_t close = path.find(u'"', 1);
        path = path.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1);
    }
    if (path.size() > kExchangePathMaxUnits) {
        command->refusal = "the exchange file's path is longer than " + std::to_string(kExchangePathMaxUnits) +
                           " characters; the plug-in mode does not start";
        command->pluginMode = 0;
        return true;
    }
    command->pluginPath = std::move(path);
    return true;
}

}  // namespace

StartCommand ParseCommandLine(const std::vector<std::string>& args)
{
    StartCommand command;
    if (ParsePluginCommand(args, &command))
        return command;
    size_t i = 0;
    if (args.size() >= 2 && args[0] == "o") {
        command.fileToOpen = PathBytesToUtf16(args[1]);
        i = 2;
    } else if (args.size() == 1 && !args[0].empty() && args[0] != "o" && args[0][0] != '-' &&
               !(args[0].size() == 2 && args[0][0] == 'i')) {
        command.fileToOpen = PathBytesToUtf16(args[0]);
        i = 1;
    }
    for (; i < args.size(); ++i)
        command.ignored.push_back(args[i]);
    return command;
}

void UseSystemMessageBox()
{
    Resources.SetMessageSink([](const std::u16string& message) {
        std::fprintf(stderr, "Dorvantis Pro: %s\n", Utf16ToUtf8(message).c_str());
        const char16_t* title = Resources.Text(u"title");
        ShowSystemMessageBox(title ? title : u"Dorvantis Pro", message);
    });
}

int COrvelleApp::InitInstance()
{
    if (!InitApplicationData()) {
        std::u16string message = kInitDataFailedText;
        if (!AppData().lastError.empty())
            message += u": " + Utf8ToUtf16(AppData().lastError);
        Resources.ShowMessage(message);
        return 0;
    }
    {
        COrvelleDlg window(windowOptions);
        window.requiredTempBytes = requiredTempBytes;
        window.pluginMode = command.pluginMode;
        window.commandLinePath = command.pluginMode != 0 ? command.pluginPath : command.fileToOpen;
        window.fileToOpen = command.pluginMode != 0 ? std::u16string() : command.fileToOpen;
        // The window shows its own start-up failures; config.dat and the temporary files are dealt
        // with either way.
        windowFailed = window.DoModal(u"Dorvantis Pro") < 0;
        windowFailed = windowFailed || window.startupFailed;
        exchangeFileUnread = window.exchangeFileUnread;
        pluginExitCode = window.PluginExitCode();
        // A run for a host application leaves the user's own settings as they were, and so does a
        // run that could not read them (it said so at start).
        if (window.pluginMode == 0 && !AppData().configLeftUnread && !SaveConfigFile())
            Resources.ShowMessage(Utf8ToUtf16(AppData().lastError));
        DeleteTempFiles();
    }
    return 1;
}
