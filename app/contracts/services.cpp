#include "app/contracts/services.h"

#include <atomic>
#include <utility>

namespace {

// Read by workers too (a scan reporting, a dialog's run): set before they start.
std::atomic<const AppServices*> installedServices{nullptr};

const AppServices& EmptyServices()
{
    static const AppServices empty;
    return empty;
}

}  // namespace

AppServices::AppServices() = default;
AppServices::~AppServices() = default;

void AppServices::RegisterEditorDialog(int commandId, EditorCommandOpener opener)
{
    if (opener)
        openers_[commandId] = std::move(opener);
    else
        openers_.erase(commandId);
}

bool AppServices::IsEditorCommandRegistered(int commandId) const
{
    return openers_.count(commandId) != 0;
}

const EditorCommandOpener* AppServices::FindEditorCommand(int commandId) const
{
    const auto it = openers_.find(commandId);
    return it == openers_.end() ? nullptr : &it->second;
}

std::vector<int> AppServices::RegisteredEditorCommands() const
{
    std::vector<int> ids;
    for (const auto& [id, opener] : openers_)
        ids.push_back(id);
    return ids;
}

std::vector<ServiceEntry> DescribeServices(const AppServices& s)
{
    const auto menus = [&s] {
        const EditorMenuSources& m = s.menuSources;
        return m.activeHistory && m.languages && m.currentLanguage && m.clipboardHasImage;
    };
    return {
        {"menuSources", "app", true, menus()},
        {"buildEditorMenu", "app", true, static_cast<bool>(s.buildEditorMenu)},
        {"algorithmRunner", "dialogs", true, static_cast<bool>(s.algorithmRunner)},
        {"saveDialog", "output", true, static_cast<bool>(s.saveDialog)},
        {"exifDialog", "album", true, static_cast<bool>(s.exifDialog)},
        {"wizardDialog", "app", true, static_cast<bool>(s.wizardDialog)},
        {"sharpenDialog", "dialogs", true, static_cast<bool>(s.sharpenDialog)},
        {"printDialog", "output", true, static_cast<bool>(s.printDialog)},
        {"progressRunner", "dialogs", true, static_cast<bool>(s.progressRunner)},
        {"fillColourPicker", "app", true, static_cast<bool>(s.fillColourPicker)},
        {"savePage", "app", true, static_cast<bool>(s.savePage)},
        {"applyToHost", "app", true, static_cast<bool>(s.applyToHost)},
        {"rawFilmDialog", "(not built: a RAW photo opens without the film dialog)", false,
         static_cast<bool>(s.rawFilmDialog)},
        {"photoWizard", "app", true, static_cast<bool>(s.photoWizard)},
        {"saveRecoveryFile", "app", true, static_cast<bool>(s.saveRecoveryFile)},
        {"recoverAfterCrash", "app", true, static_cast<bool>(s.recoverAfterCrash)},
        {"openHostPicture", "app", true, static_cast<bool>(s.openHostPicture)},
        {"selectFreeTransformTool", "tools", true, static_cast<bool>(s.selectFreeTransformTool)},
        {"namePrompt", "app", true, static_cast<bool>(s.namePrompt)},
        {"openImageFile", "app", true, static_cast<bool>(s.openImageFile)},
        {"clipboardHasLayerSource", "app", true, static_cast<bool>(s.clipboardHasLayerSource)},
        {"layerExporter", "output", true, static_cast<bool>(s.layerExporter)},
        {"imageSizeQuestion", "dialogs", true, static_cast<bool>(s.imageSizeQuestion)},
        {"schemeRunner", "output", true, static_cast<bool>(s.schemeRunner)},
        {"schemeBatch", "output", true, static_cast<bool>(s.schemeBatch)},
        {"dialogWorkspace", "app", true, static_cast<bool>(s.dialogWorkspace)},
        {"createTools", "tools", true, static_cast<bool>(s.createTools)},
        {"colourRangeTarget", "tools", true, static_cast<bool>(s.colourRangeTarget)},
        {"jpegDialog", "output", true, static_cast<bool>(s.jpegDialog)},
        {"jpegTextPrompt", "(optional: empty asks with the program's string prompt)", false,
         static_cast<bool>(s.jpegTextPrompt)},
        {"maskPageMaker", "masking", true, static_cast<bool>(s.maskPageMaker)},
        {"pluginMaskPageOpener", "app", true, static_cast<bool>(s.pluginMaskPageOpener)},
        {"saveCutout", "output", true, static_cast<bool>(s.saveCutout)},
        {"blueParamPageMaker", "masking", true, static_cast<bool>(s.blueParamPageMaker)},
        {"inOutParamPageMaker", "masking", true, static_cast<bool>(s.inOutParamPageMaker)},
        {"maskPaletteToolMaker", "masking", true, static_cast<bool>(s.maskPaletteToolMaker)},
        {"inOutPolygonToolMaker", "masking", true, static_cast<bool>(s.inOutPolygonToolMaker)},
        {"batchChromakey", "masking", true, static_cast<bool>(s.batchChromakey)},
        {"maskColourPicker", "masking", true, static_cast<bool>(s.maskColourPicker)},
        {"photoScanStart", "album", true, static_cast<bool>(s.photoScanStart)},
        {"photoScanStop", "album", true, static_cast<bool>(s.photoScanStop)},
        {"albumContent", "album", true, static_cast<bool>(s.albumContent)},
        {"addWorkerLock", "app", true, static_cast<bool>(s.addWorkerLock)},
        {"openPhoto", "app", true, static_cast<bool>(s.openPhoto)},
        {"openProject", "app", true, static_cast<bool>(s.openProject)},
        {"runProgramCommand", "app", true, static_cast<bool>(s.runProgramCommand)},
        {"readClipboardImage", "app", true, static_cast<bool>(s.readClipboardImage)},
    };
}

std::vector<std::string> MissingServices(const AppServices& services)
{
    std::vector<std::string> missing;
    for (const ServiceEntry& entry : DescribeServices(services))
        if (entry.required && !entry.filled)
            missing.push_back(std::string(entry.name) + " (" + entry.filledBy + ")");
    return missing;
}

const AppServices& Services()
{
    const AppServices* installed = installedServices.load();
    return installed ? *installed : EmptyServices();
}

ServicesScope::ServicesScope(const AppServices& services) : previous_(installedServices.load())
{
    installedServices = &services;
}

ServicesScope::~ServicesScope()
{
    installedServices = previous_;
}
