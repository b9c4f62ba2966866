// The editor's command ids (the menus' rows, the page's sprite message 11), the menu types of its
// command menus and the step ids its built-in handlers record. The menus and the dispatcher live in
// app/editor_commands.h; plug-ins register their commands through the services (services.h).
#pragma once

#include <cstdint>

// Command ids.
namespace cmd {
constexpr int kCrop = 10001;
constexpr int kRotateRight = 10002;
constexpr int kRotateLeft = 10003;
constexpr int kRotateFree = 10004;
constexpr int kMirror = 10005;
constexpr int kFlip = 10006;
constexpr int kLensDistortion = 10007;
constexpr int kFreeCrop = 10008;
constexpr int kImageSize = 10009;
constexpr int kCanvasSize = 10010;
constexpr int kContentResize = 10011;
constexpr int kShape = 10012;
constexpr int kVisualExposure = 11000;
constexpr int kAutoLevels = 11001;
constexpr int kAutoContrast = 11002;
constexpr int kSpotMetering = 11003;
constexpr int kBrightnessContrast = 11004;
constexpr int kCurves = 11005;
constexpr int kThreshold = 11006;
constexpr int kFilm = 11007;
constexpr int kEnhanceDynamic = 11008;
constexpr int kAutoLevelsLinear = 11011;
constexpr int kAutoContrastLinear = 11012;
constexpr int kAutoWhiteBalance = 12001;
constexpr int kVisualColour = 12002;
constexpr int kClickWhiteBalance = 12003;
constexpr int kHsbCurves = 12004;
constexpr int kColourEnhance = 12005;
constexpr int kColourMixer = 12006;
constexpr int kToneMaker = 12007;
constexpr int kColourAdjust = 12008;
constexpr int kNoiseReduction = 13001;
constexpr int kSkinClean = 13002;
constexpr int kRepairTool = 13003;
constexpr int kQuickSharpen = 13004;
constexpr int kAdvancedSharpen = 13005;
constexpr int kQuickEdgeSharpen = 13006;
constexpr int kQuickBlur = 13007;
constexpr int kAdvancedBlur = 13008;
constexpr int kLensBlur = 13009;
constexpr int kDiffuse = 13010;
constexpr int kStarlight = 13011;
constexpr int kGradient = 13012;
constexpr int kFilterGallery = 13013;
constexpr int kRedEyeTool = 13014;
constexpr int kSmartErase = 13015;
constexpr int kDefog = 13016;
constexpr int kPurpleFringe = 13017;
constexpr int kDescreen = 13018;
constexpr int kQuickTextureSharpen = 13019;
constexpr int kAntiShake = 13020;
constexpr int kDeblur = 13021;
constexpr int kSelectAll = 16001;
constexpr int kSelectInverse = 16002;
constexpr int kSelectNone = 16003;
constexpr int kFeather = 16004;
constexpr int kInpaint = 16005;
constexpr int kExpand = 16006;
constexpr int kShrink = 16007;
constexpr int kEdge = 16008;
constexpr int kDeleteSelected = 16009;
constexpr int kSelectionToMask = 16010;
constexpr int kViewCommandsLast = 16998;
constexpr int kWizard = 18001;
constexpr int kPhotoProperties = 18002;
constexpr int kSave = 20001;
constexpr int kPrint = 20002;
constexpr int kClosePage = 21001;
constexpr int kAbout = 21003;
constexpr int kHelp = 21004;
constexpr int kNothing = 21005;
constexpr int kSettings = 21006;
constexpr int kDefaultLanguage = 21500;
constexpr int kFirstLanguage = 21501;
constexpr int kLastLanguage = 21599;
constexpr int kUndo = 22001;
constexpr int kRedo = 22002;
constexpr int kApplyOnOthers = 22003;
constexpr int kCopy = 22004;
constexpr int kPaste = 22005;
constexpr int kBlendBase = 23000;
constexpr int kChromaCutout = 23001;
constexpr int kInOutCutout = 23002;
constexpr int kLoadLayer = 23012;
// The album's multi-photo commands that hand photos to the HDR and 3D dialogs.
constexpr int kMultiHdr = 2002;
constexpr int kMulti3D = 2003;
}  // namespace cmd

// Menu types, the argument of BuildEditorMenu.
constexpr int kMenuTransform = 1;
constexpr int kMenuExposure = 2;
constexpr int kMenuColour = 3;
constexpr int kMenuEnhancement = 4;
constexpr int kMenuSelection = 6;
constexpr int kMenuProgram = 7;
constexpr int kMenuFile = 20;
constexpr int kMenuEdit = 21;
constexpr int kMenuBlendModes = 25;
constexpr int kMenuMasking = 26;

