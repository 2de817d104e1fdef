// CPluginEditor: the plug-in's 520 x 320 window. Fourteen film-strip knobs and the tremolo
// switch edit fifteen of the sixteen parameters; a hint line names the control under the
// pointer; a small readout shows the value being changed; the Global Options menu sets the
// five global options; a right click on a control opens its MIDI learn menu.
//
// The editor talks to the plug-in only through PluginEditorInterface.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "gui/vstgui.h"
#include "plugin/editor_interface.h"

namespace kv30 {

inline constexpr int kEditorParameterCount = 16;

// Tags of the views that are not parameter controls (a control's tag is its parameter index).
enum EditorTag : long {
  kTagAbout = 1002,
  kTagLearnMenu = 1005,
  kTagOptionsMenu = 10000,
  kTagTuning = 10001,
  kTagVelocityCurve = 10002,
  kTagWoodLevel = 10003,
  kTagPedalLevel = 10004,
  kTagTremoloMode = 10005,
};

// Where every parameter's control sits, in window pixels (left, top, right, bottom).
struct ControlPlace {
  int parameter;
  bool isSwitch;
  VSTGUI::CRect rect;
};
inline constexpr std::array<ControlPlace, 15> kControlLayout{{
    {0, false, {44, 144, 80, 180}},    {1, false, {100, 144, 136, 180}},
    {2, false, {156, 144, 192, 180}},  {3, false, {212, 144, 248, 180}},
    {5, true, {334, 149, 354, 177}},   {6, false, {380, 144, 416, 180}},
    {7, false, {436, 144, 472, 180}},  {8, false, {44, 250, 80, 286}},
    {9, false, {100, 250, 136, 286}},  {10, false, {156, 250, 192, 286}},
    {11, false, {212, 250, 248, 286}}, {12, false, {268, 250, 304, 286}},
    {13, false, {324, 250, 360, 286}}, {14, false, {380, 250, 416, 286}},
    {15, false, {436, 250, 472, 286}},
}};
inline constexpr VSTGUI::CRect kAboutHotspot{16, 56, 270, 81};
inline constexpr VSTGUI::CPoint kAboutImageOrigin{100, 70};
inline constexpr VSTGUI::CRect kHintLabelRect{15, 15, 415, 33};
inline constexpr VSTGUI::CRect kValueLabelRect{260, 150, 320, 166};
inline constexpr VSTGUI::CRect kOptionsMenuRect{398, 30, 488, 50};

inline constexpr int kWindowWidth = 520;  // pixels; the background bitmap's size
inline constexpr int kWindowHeight = 320;
inline constexpr int kKnobFrameCount = 97;
inline constexpr int kKnobFrameHeight = 36;
// Idle calls after the last change at which the value readout disappears.
inline constexpr int kValueLabelLifetime = 100;

inline constexpr const char* kWaitingForMidiText = "Waiting for incoming MIDI data...";

// The four entries of a control's right-click menu: the parameter's name, its MIDI controller
// ("Not Set" below 1), a separator and "MIDI Learn". Each text holds at most 63 characters.
inline constexpr std::size_t kLearnEntryTextSize = 64;
using LearnMenuTexts = std::array<std::array<char, kLearnEntryTextSize>, 4>;
LearnMenuTexts learnMenuTexts(PluginEditorInterface& plugin, int parameter);

// The hint for a parameter's control; nullptr for parameter 4 (no control) and out of range.
const char* parameterHint(int parameter);

class CPluginEditor : public VSTGUI::AEffGUIEditor, public VSTGUI::CControlListener {
 public:
  // Plug-in constructor: registers with `effect` (which then owns the editor) and loads the
  // background bitmap. `plugin` must outlive the editor.
  CPluginEditor(vst::AudioEffect* effect, PluginEditorInterface& plugin);
  ~CPluginEditor() override;

  // GUI thread.
  bool open(void* parentWindow) override;
  void close() override;
  void idle() override;
  void valueChanged(VSTGUI::CDrawContext* context, VSTGUI::CControl* control) override;

  // Any thread (host automation, program changes, the audio thread for mapped controllers).
  // Moves the parameter's control to the plug-in's current value; never waits for a lock and
  // never touches views while open or close builds or destroys them: a change that meets
  // them busy is recorded and carried out by the next idle.
  void setParameter(int index, float value);

  // Writes what an off-screen window shows as PNG (GUI thread; kVendorEditorSnapshot in
  // editor/snapshot_request.h). False when the window is closed or not off screen, or the file
  // cannot be written.
  bool saveSnapshot(const char* path);

  // Read-only views for tests and tools (GUI thread).
  VSTGUI::CControl* parameterControl(int index) const;
  VSTGUI::CTextLabel* hintLabelView() const { return hintLabel; }
  VSTGUI::CTextLabel* valueLabelView() const { return valueLabel; }
  VSTGUI::COptionMenu* optionsMenuView() const { return optionsMenu; }
  bool isValueLabelShown() const { return valueLabelShown; }
  int getValueLabelAge() const { return valueLabelAge; }

 private:
  void showValue(const char* text);
  void runLearnMenu(int parameter, const VSTGUI::CPoint& where);
  void applyDeferredParameters();
  void moveControl(int index);

  PluginEditorInterface& plugin;
  VSTGUI::CBitmap* backgroundBitmap = nullptr;

  // Built by open, destroyed by close (GUI thread). setParameter reads them from other
  // threads only while holding viewsLock, which open and close hold while they change them.
  std::array<VSTGUI::CControl*, kEditorParameterCount> paramControls{};
  std::mutex viewsLock;
  // Parameters whose change met viewsLock busy: bit i for parameter i; drained by idle.
  std::atomic<std::uint32_t> deferredParameters{0};

  VSTGUI::CSplashScreen* aboutSplash = nullptr;
  VSTGUI::CTextLabel* hintLabel = nullptr;
  VSTGUI::CTextLabel* valueLabel = nullptr;  // the editor's reference; attached while shown
  bool valueLabelShown = false;
  std::int32_t valueLabelAge = 0;
  VSTGUI::COptionMenu* optionsMenu = nullptr;
  VSTGUI::COptionMenu* learnMenu = nullptr;  // only while popped up inside idle
};

}  // namespace kv30
