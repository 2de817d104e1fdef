// CPluginEditor: the plug-in's 520 x 320 window. Fourteen film-strip knobs and the tremolo
// switch edit fifteen of the sixteen parameters, and an instrument whose hammers follow
// Brilliance (engine/instrument.h) has a fifteenth knob for it; a hint line names the control
// under the pointer; a small readout shows the value being changed; the Global Options menu
// sets the five global options; a right click on a control opens its MIDI learn menu. An
// instrument with a caption (engine/instrument.h) has it drawn beside the artwork's name.
//
// The editor talks to the plug-in only through PluginEditorInterface.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/editor_interface.h"
#include "engine/global_options.h"
#include "engine/parameters.h"
#include "gui/vstgui.h"
#include "options/presets.h"
#include "resources/artwork/artwork.h"
#include "resources/artwork/editor_layout.h"

namespace kv30 {

// Tags of the views that are not parameter controls (a control's tag is its parameter index).
enum EditorTag : long {
  kTagAbout = 1002,
  kTagLearnMenu = 1005,
  kTagOptionsMenu = 10000,     // the option submenus follow: 10001 for the first option, and so on
  kTagPresetsMenu = 10100,     // the Presets submenu of the options menu
  kTagPresetName = 10101,      // the text field that names a user preset
  kTagEditorSizeMenu = 10200,  // the Editor Size submenu of the options menu
};

// The sizes the window is drawn at, in percent of its 520 x 320 layout: the Editor Size
// submenu's entries in order, then "Follow the Screen" (stored as 0).
inline constexpr int kEditorScales[] = {100, 150, 200};
inline constexpr int kFollowTheScreenEntry = 3;
// The drawn size nearest to a factor in percent (a screen's 125 % gives 150 %).
constexpr int nearestEditorScale(int percent) { return percent < 125 ? 100 : percent < 175 ? 150 : 200; }

// A Scala tuning the Tuning Type submenu offers after the built-in types: a shipped
// temperament or a .scl file of the user's tunings folder (with a .kbm of the same name beside
// it, its mapping).
struct TuningMenuEntry {
  std::string name;
  std::string scale;
  std::string mapping;
};

// The Scala tunings of `folder` (.scl files, by file name), each with the .kbm of the same name
// beside it when there is one; a file that does not read is left out with its reason in
// `problems`.
std::vector<TuningMenuEntry> folderTunings(const std::string& folder, std::vector<std::string>& problems);

// $XDG_CONFIG_HOME/kv30/tunings (~/.config/kv30/tunings), %APPDATA%\KV30\tunings.
std::string userTuningFolder();

// What an entry of the Presets submenu does.
struct PresetMenuEntry {
  enum class Action { None, Apply, SaveNew, Overwrite, Rename, Delete };
  Action action = Action::None;
  std::string preset;  // the preset applied, overwritten or deleted
};

inline constexpr long optionMenuTag(OptionId option) { return kTagOptionsMenu + 1 + static_cast<long>(option); }

// Every layout row names a parameter of the table, and no parameter has two controls.
constexpr bool layoutRowsNameParameters() {
  for (std::size_t i = 0; i < layout::kControls.size(); ++i) {
    if (!validParameterIndex(layout::kControls[i].parameter)) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (layout::kControls[j].parameter == layout::kControls[i].parameter) return false;
  }
  return true;
}
static_assert(layoutRowsNameParameters(), "each control edits its own parameter");

constexpr bool overlaps(const layout::Rect& a, const layout::Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
// The Brilliance knob edits parameter 4, which no other row edits, and sits clear of them.
constexpr bool brillianceKnobFits() {
  if (layout::kBrillianceKnob.parameter != kEqBrilliance) return false;
  for (const layout::ControlLayout& row : layout::kControls)
    if (row.parameter == kEqBrilliance || overlaps(row.rect, layout::kBrillianceKnob.rect)) return false;
  return true;
}
static_assert(brillianceKnobFits(), "the Brilliance knob has its own parameter and place");

inline constexpr VSTGUI::CRect toCRect(const layout::Rect& r) {
  return VSTGUI::CRect(r.left, r.top, r.right, r.bottom);
}

// Where a parameter's control sits, in window pixels; an empty rectangle for none.
inline constexpr VSTGUI::CRect controlRect(int parameter) {
  const layout::ControlLayout* control = layout::controlFor(parameter);
  return control ? toCRect(control->rect) : VSTGUI::CRect();
}
inline constexpr VSTGUI::CRect kAboutHotspot{16, 56, 270, 81};
inline constexpr VSTGUI::CPoint kAboutImageOrigin{100, 70};
inline constexpr VSTGUI::CRect kHintLabelRect{15, 15, 415, 33};
inline constexpr VSTGUI::CRect kValueLabelRect{260, 150, 320, 166};
// The readout of a window with the Brilliance knob in kValueLabelRect's place: the right end
// of the hint display.
inline constexpr VSTGUI::CRect kDisplayValueLabelRect = toCRect(layout::kDisplayReadout);
inline constexpr VSTGUI::CRect kOptionsMenuRect = toCRect(layout::kOptionsButton);
// After "ELECTRIC GRAND PIANO", on its line; the about picture covers it while shown.
inline constexpr VSTGUI::CRect kInstrumentCaptionRect{254, 67, 354, 82};

inline constexpr int kWindowWidth = layout::kWindowWidth;  // pixels; the background bitmap's size
inline constexpr int kWindowHeight = layout::kWindowHeight;
inline constexpr int kKnobFrameCount = layout::kKnobFrameCount;
inline constexpr int kKnobFrameHeight = layout::kKnobSize;
// Idle calls after the last change at which the value readout disappears.
inline constexpr int kValueLabelLifetime = 100;

// Idle calls for which a message of the presets stays on the hint line.
inline constexpr int kPresetMessageLifetime = 300;

inline constexpr const char* kWaitingForMidiText = "Waiting for incoming MIDI data...";

// The four entries of a control's right-click menu: the parameter's name, its MIDI controller
// ("Not Set" below 1), a separator and "MIDI Learn". Each text holds at most 63 characters.
inline constexpr std::size_t kLearnEntryTextSize = 64;
using LearnMenuTexts = std::array<std::array<char, kLearnEntryTextSize>, 4>;
LearnMenuTexts learnMenuTexts(PluginEditorInterface& plugin, int parameter);

// The hint for a parameter's control in a window with or without the Brilliance knob; nullptr
// for a parameter without control and out of range.
const char* parameterHint(int parameter, bool withBrilliance = false);

class CPluginEditor : public VSTGUI::AEffGUIEditor, public VSTGUI::CControlListener {
 public:
  // Plug-in constructor: loads the background bitmap. The plug-in owns the editor and reaches
  // it through its own editor calls. `plugin` must outlive it.
  explicit CPluginEditor(PluginEditorInterface& plugin);
  ~CPluginEditor() override;

  // GUI thread.
  bool open(void* parentWindow) override;
  void close() override;
  void idle() override;
  // The window's size at the scale it is (or will be) drawn at.
  bool getRect(vst::ERect** rect) override;

  // GUI thread. The scale the window is drawn at: the user's choice (the Options menu's Editor
  // Size, kept in the options file), else the host's factor, else the screen's (of the parent
  // window; an off-screen window without a choice is drawn at 100 %).
  int scalePercent() const { return scale_; }
  // A host's content scale in percent (0: none). A window that must change size is drawn anew
  // at the next idle, and the plug-in is told its new size (windowResized), which asks its host.
  void setHostScale(int percent);
  // A scale that overrides every choice while set (tools' pictures); 0 clears it.
  void forceScale(int percent) { forcedScale_ = percent; }
  void valueChanged(VSTGUI::CDrawContext* context, VSTGUI::CControl* control) override;
  // A control's gesture, to the plug-in's interface (PluginEditorInterface::beginGesture).
  void beginEdit(long index) override;
  void endEdit(long index) override;

  // Any thread (host automation, program changes, the audio thread for mapped controllers).
  // Only records that the parameter changed (one atomic bit, never a lock or a view); the next
  // idle moves its control to the plug-in's value of that moment. parameterChanged takes an
  // index the plug-in has checked; setParameter is the same for a raw index (others ignored).
  void parameterChanged(ParameterIndex index) { changedParameters.fetch_or(1u << index, std::memory_order_release); }
  void setParameter(int index, float /*value: the plug-in's stored value is shown*/) {
    if (validParameterIndex(index)) parameterChanged(static_cast<ParameterIndex>(index));
  }

  // Any thread, like parameterChanged: the option's entry is checked anew at the next idle.
  void optionChanged(OptionId option) {
    changedOptions.fetch_or(1u << static_cast<int>(option), std::memory_order_release);
  }

  // Writes what an off-screen window shows as PNG (GUI thread; kVendorEditorSnapshot in
  // plugin/vendor_requests.h, which the plug-in answers). False when the window is closed or not off screen, or the
  // file cannot be written.
  bool saveSnapshot(const char* path);

  // Read-only views for tests and tools (GUI thread).
  VSTGUI::CControl* parameterControl(int index) const;
  VSTGUI::CTextLabel* hintLabelView() const { return hintLabel; }
  VSTGUI::CTextLabel* valueLabelView() const { return valueLabel; }
  VSTGUI::COptionMenu* optionsMenuView() const { return optionsMenu; }
  VSTGUI::COptionMenu* presetsMenuView() const { return presetsMenu; }
  // The field that names the user preset just saved or being renamed; null while none.
  VSTGUI::CTextEdit* presetNameView() const { return presetNameField; }
  // The folder of the user's presets (the user's configuration folder's unless a test or tool
  // names another); GUI thread, read when the menu is filled.
  void setUserPresetFolder(std::string folder) { userPresetFolder_ = std::move(folder); }
  void setUserTuningFolder(std::string folder) { userTuningFolder_ = std::move(folder); }
  // The preset last applied or saved from this window (empty: none), and the last message of
  // the presets (a refused save, a skipped file).
  const std::string& currentPresetName() const { return currentPreset_; }
  const std::string& presetMessage() const { return presetMessage_; }
  VSTGUI::CTextLabel* instrumentCaptionView() const { return instrumentCaption; }  // null: none
  bool isValueLabelShown() const { return valueLabelShown; }
  int getValueLabelAge() const { return valueLabelAge; }

 private:
  // The instrument's window has the Brilliance knob (and its own background).
  bool offersBrilliance() const { return instrumentInfo(plugin.getInstrument()).editorBrilliance; }
  int backgroundId() const {
    return offersBrilliance() ? artwork::kBrillianceBackgroundBitmap : artwork::kBackgroundBitmap;
  }
  void showValue(const char* text);
  void runLearnMenu(int parameter, const VSTGUI::CPoint& where);
  void moveChangedControls();
  // The scale for a window in `parent` (nullptr: off screen), and the rectangle at a scale.
  int chosenScale(void* parent) const;
  void setScale(int percent);
  void checkChangedOptions();
  // GUI thread: the Presets submenu anew from the factory table and the user's folder.
  void fillPresetsMenu();
  // GUI thread: the shipped temperaments and the user's tunings after the built-in types.
  void addScalaTunings(VSTGUI::COptionMenu* tuningMenu);
  void chooseScalaTuning(long position);
  long playingScalaEntry() const;  // the Tuning Type submenu's entry of the scale playing; -1: none
  void choosePresetEntry(long position);
  // Shows the name field over the hint line for the user preset `name`: Enter renames it to
  // what was typed, Escape keeps its name.
  void startNamingPreset(const std::string& name);
  void finishNamingPreset(bool accepted);

  PluginEditorInterface& plugin;
  VSTGUI::CBitmap* backgroundBitmap = nullptr;

  // Built by open, destroyed by close; only the GUI thread touches views.
  std::array<VSTGUI::CControl*, kNumParams> paramControls{};
  // Parameters changed since the controls last moved: bit i for parameter i. Set by any
  // thread, drained by idle and open (GUI thread).
  std::atomic<std::uint32_t> changedParameters{0};

  VSTGUI::CSplashScreen* aboutSplash = nullptr;
  VSTGUI::CTextLabel* hintLabel = nullptr;
  VSTGUI::CTextLabel* instrumentCaption = nullptr;  // only for an instrument with a caption
  VSTGUI::CTextLabel* valueLabel = nullptr;         // the editor's reference; attached while shown
  bool valueLabelShown = false;
  std::int32_t valueLabelAge = 0;
  VSTGUI::COptionMenu* optionsMenu = nullptr;
  std::array<VSTGUI::COptionMenu*, kOptionCount> optionSubmenus{};  // held by optionsMenu
  std::atomic<std::uint32_t> changedOptions{0};                     // bit i: option i, like changedParameters
  VSTGUI::COptionMenu* learnMenu = nullptr;                         // only while popped up inside idle
  VSTGUI::COptionMenu* presetsMenu = nullptr;                       // held by optionsMenu
  VSTGUI::CTextEdit* presetNameField = nullptr;                     // held by the frame while shown
  std::string namedPreset_;                                         // the preset the field names
  VSTGUI::COptionMenu* sizeMenu = nullptr;                          // held by optionsMenu
  int scale_ = 100;
  int hostScale_ = 0;
  int forcedScale_ = 0;
  bool rebuildPending_ = false;                 // the window is drawn anew at the next idle
  std::vector<PresetMenuEntry> presetEntries_;  // by position in presetsMenu
  std::string userPresetFolder_ = userPresetFolder();
  std::string userTuningFolder_ = userTuningFolder();
  std::vector<TuningMenuEntry> tuningEntries_;  // the Tuning Type submenu's after its separator
  std::string currentPreset_;
  bool currentPresetIsUser_ = false;
  std::string presetMessage_;
  int presetMessageAge_ = 0;  // idle calls it has been shown
};

}  // namespace kv30
