#include "editor/plugin_editor.h"

#include <cstdio>
#include <iterator>
#include <mutex>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include "engine/parameter_units.h"

#include "engine/scala_tuning.h"
#include "gui/resources.h"
#include "options/options_file.h"
#include "options/options_location.h"
#include "resources/artwork/artwork.h"
#include "resources/tunings/temperaments.h"

namespace kv30 {

using namespace VSTGUI;

namespace {

// Learn menu positions.
constexpr long kLearnEntryParameter = 0;
constexpr long kLearnEntryController = 1;
constexpr long kLearnEntryLearn = 3;

constexpr std::size_t kReadoutTextSize = 24;

// The artwork's amber (the section headings and the bar beside the name).
constexpr CColor kCaptionAmber{248, 170, 56, 255};
// The readout field's face in the hint display.
constexpr CColor kDisplayFace{layout::kDisplayReadoutFace.r, layout::kDisplayReadoutFace.g,
                              layout::kDisplayReadoutFace.b, 255};

// The window's bitmaps travel inside the module; on Linux they are handed to the toolkit's
// registry once per process.
void registerArtwork() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const artwork::EmbeddedPng& png : artwork::embeddedPngs()) registerEmbeddedPng(png.id, png.bytes, png.size);
  });
}

// The pointer counts as over a control on its right and bottom edges too.
bool containsInclusive(const CRect& r, const CPoint& p) {
  return r.left <= p.h && p.h <= r.right && r.top <= p.v && p.v <= r.bottom;
}

}  // namespace

const char* parameterHint(int parameter, bool withBrilliance) {
  const layout::ControlLayout* control = layout::controlFor(parameter, withBrilliance);
  return control ? control->hint : nullptr;
}

CPluginEditor::CPluginEditor(PluginEditorInterface& plugin) : plugin(plugin) {
  registerArtwork();
  backgroundBitmap = new CBitmap(backgroundId());
  rect.top = 0;
  rect.left = 0;
  // A background that cannot be loaded leaves the window at its designed size (and blank).
  const bool loaded = backgroundBitmap->isLoaded();
  rect.bottom = static_cast<std::int16_t>(loaded ? backgroundBitmap->getHeight() : kWindowHeight);
  rect.right = static_cast<std::int16_t>(loaded ? backgroundBitmap->getWidth() : kWindowWidth);
  valueLabelAge = 0;
  valueLabelShown = false;
}

void CPluginEditor::beginEdit(long index) { plugin.beginGesture(static_cast<int>(index)); }
void CPluginEditor::endEdit(long index) { plugin.endGesture(static_cast<int>(index)); }

CPluginEditor::~CPluginEditor() {
  close();
  backgroundBitmap->forget();
}

CControl* CPluginEditor::parameterControl(int index) const {
  return validParameterIndex(index) ? paramControls[static_cast<std::size_t>(index)] : nullptr;
}

// A host that opens the editor again without closing it first gets the old window closed and
// a new one in the parent it gives now (which may be another window): nothing is leaked.
int CPluginEditor::chosenScale(void* parent) const {
  if (forcedScale_ > 0) return forcedScale_;
  const int chosen = plugin.getEditorScale();
  for (int scale : kEditorScales)
    if (chosen == scale) return scale;
  if (hostScale_ > 0) return nearestEditorScale(hostScale_);
  return parent != nullptr ? nearestEditorScale(screenScalePercent(parent)) : 100;
}

// The layout keeps its 520 x 320 window pixels; the window has scale / 100 surface pixels per
// window pixel, and the bitmaps drawn for that scale.
void CPluginEditor::setScale(int percent) {
  scale_ = percent;
  if (backgroundBitmap->scalePercent() != percent) {
    CBitmap* scaled = new CBitmap(artwork::scaledBitmapId(backgroundId(), percent), percent);
    if (scaled->isLoaded() || !backgroundBitmap->isLoaded()) {
      backgroundBitmap->forget();
      backgroundBitmap = scaled;
    } else {
      scaled->forget();
    }
  }
  const bool loaded = backgroundBitmap->isLoaded();
  const int width = loaded ? backgroundBitmap->getWidth() : kWindowWidth;
  const int height = loaded ? backgroundBitmap->getHeight() : kWindowHeight;
  rect.right = static_cast<std::int16_t>((width * percent + 50) / 100);
  rect.bottom = static_cast<std::int16_t>((height * percent + 50) / 100);
}

bool CPluginEditor::getRect(vst::ERect** out) {
  // Before the window opens the host sizes its container from this: the screen's factor then.
  if (frame == nullptr && plugin.getEditorScale() == 0 && hostScale_ == 0)
    setScale(nearestEditorScale(screenScalePercent(nullptr)));
  else if (frame == nullptr)
    setScale(chosenScale(nullptr));
  return AEffGUIEditor::getRect(out);
}

void CPluginEditor::setHostScale(int percent) {
  hostScale_ = percent > 0 ? percent : 0;
  if (frame != nullptr && chosenScale(systemWindow) != scale_) rebuildPending_ = true;
}

bool CPluginEditor::open(void* parentWindow) {
  if (frame) close();
  AEffGUIEditor::open(parentWindow);  // keeps the parent window
  setScale(chosenScale(parentWindow));
  {
    const CRect windowRect(0, 0, backgroundBitmap->isLoaded() ? backgroundBitmap->getWidth() : kWindowWidth,
                           backgroundBitmap->isLoaded() ? backgroundBitmap->getHeight() : kWindowHeight);
    CFrame* newFrame = new CFrame(windowRect, parentWindow, this, scale_);
    newFrame->setBackground(backgroundBitmap);

    CBitmap* aboutBitmap = new CBitmap(artwork::scaledBitmapId(artwork::kAboutBitmap, scale_), scale_);
    CBitmap* knobBitmap = new CBitmap(artwork::scaledBitmapId(artwork::kKnobBitmap, scale_), scale_);
    CBitmap* switchBitmap = new CBitmap(artwork::scaledBitmapId(artwork::kSwitchBitmap, scale_), scale_);

    // Knobs and the switch in tag order (Brilliance last), each attached right after it is
    // made; value 0 at first.
    std::vector<layout::ControlLayout> rows(layout::kControls.begin(), layout::kControls.end());
    if (offersBrilliance()) rows.push_back(layout::kBrillianceKnob);
    for (const layout::ControlLayout& row : rows) {
      const CRect place = toCRect(row.rect);
      CControl* control =
          row.kind == layout::ControlKind::Switch
              ? static_cast<CControl*>(new COnOffButton(place, this, row.parameter, switchBitmap))
              : new CAnimKnob(place, this, row.parameter, kKnobFrameCount, kKnobFrameHeight, knobBitmap, CPoint(0, 0));
      control->setValue(0.0f);
      control->setDefaultValue(parameterInfo(row.parameter).defaultValue);  // where a double click returns
      paramControls[static_cast<std::size_t>(row.parameter)] = control;
      newFrame->addView(control);
    }

    // Classic's window is the artwork alone; another instrument names itself beside it.
    if (const char* caption = instrumentInfo(plugin.getInstrument()).editorCaption; caption[0] != '\0') {
      instrumentCaption = new CTextLabel(kInstrumentCaptionRect, caption, nullptr, 0);
      instrumentCaption->setFont(kNormalFontSmall);
      instrumentCaption->setFontColor(kCaptionAmber);
      instrumentCaption->setTransparency(true);
      instrumentCaption->setHoriAlign(kLeftText);
      newFrame->addView(instrumentCaption);
    }

    const CRect aboutDisplay(kAboutImageOrigin.h, kAboutImageOrigin.v, kAboutImageOrigin.h + aboutBitmap->getWidth(),
                             kAboutImageOrigin.v + aboutBitmap->getHeight());
    aboutSplash = new CSplashScreen(kAboutHotspot, this, kTagAbout, aboutBitmap, aboutDisplay, CPoint(0, 0));
    aboutSplash->setTransparency(true);
    newFrame->addView(aboutSplash);

    if (offersBrilliance()) {
      // Amber figures on the display field's own grey, covering whatever hint runs that far.
      valueLabel = new CTextLabel(kDisplayValueLabelRect, "", nullptr, kNoFrame);
      valueLabel->setFontColor(kCaptionAmber);
      valueLabel->setBackColor(kDisplayFace);
      valueLabel->setHoriAlign(kRightText);
    } else {
      valueLabel = new CTextLabel(kValueLabelRect, "", nullptr, 0);
      valueLabel->setFontColor(kWhiteCColor);
      valueLabel->setBackColor(kBlackCColor);
      valueLabel->setFrameColor(kGreyCColor);
      valueLabel->setHoriAlign(kCenterText);
    }
    valueLabel->setFont(kNormalFontSmall);

    hintLabel = new CTextLabel(kHintLabelRect, "", nullptr, 0);
    hintLabel->setFont(kSystemFont);
    hintLabel->setFontColor(kWhiteCColor);
    hintLabel->setTransparency(true);
    hintLabel->setHoriAlign(kLeftText);
    newFrame->addView(hintLabel);

    optionsMenu =
        new COptionMenu(kOptionsMenuRect, this, kTagOptionsMenu, nullptr, nullptr, kNoDrawStyle | kNoTextStyle);
    optionsMenu->addEntry("-TGlobal Options");
    optionsMenu->addEntry("-");
    for (const OptionInfo& option : kOptions) {
      if (option.separatorBefore) optionsMenu->addEntry("-");
      auto* submenu = new COptionMenu(kOptionsMenuRect, this, optionMenuTag(option.id), nullptr, nullptr, kCheckStyle);
      for (const char* entry : option.entries) submenu->addEntry(entry);
      if (option.id == OptionId::Tuning) addScalaTunings(submenu);
      optionSubmenus[static_cast<std::size_t>(option.id)] = submenu;
      optionsMenu->addEntry(submenu, option.menuTitle);  // the options menu holds the submenu now
    }
    sizeMenu = new COptionMenu(kOptionsMenuRect, this, kTagEditorSizeMenu, nullptr, nullptr, kCheckStyle);
    for (const char* entry : {"100 %", "150 %", "200 %", "Follow the Screen"}) sizeMenu->addEntry(entry);
    long current = kFollowTheScreenEntry;
    for (long i = 0; i < static_cast<long>(std::size(kEditorScales)); ++i)
      if (plugin.getEditorScale() == kEditorScales[i]) current = i;
    sizeMenu->setValue(static_cast<float>(current));
    optionsMenu->addEntry(sizeMenu, "Editor Size");
    optionsMenu->addEntry("-");
    presetsMenu = new COptionMenu(kOptionsMenuRect, this, kTagPresetsMenu, nullptr, nullptr, 0);
    optionsMenu->addEntry(presetsMenu, "Presets");
    fillPresetsMenu();
    newFrame->addView(optionsMenu);

    aboutBitmap->forget();
    knobBitmap->forget();
    switchBitmap->forget();

    setKnobMode(kLinearMode);
    frame = newFrame;
  }
  // Re-applying the program marks every parameter changed; the controls show it at once.
  plugin.setCurrentProgram(plugin.getCurrentProgram());
  moveChangedControls();
  if (const std::string problem = plugin.getTuningProblem(); !problem.empty()) {
    presetMessage_ = problem;  // shown on the hint line for a while
    presetMessageAge_ = 0;
  }
  changedOptions.fetch_or((1u << kOptionCount) - 1u, std::memory_order_relaxed);
  checkChangedOptions();
  return true;
}

void CPluginEditor::close() {
  if (frame) {
    frame->forget();  // releases every attached view, the value readout too when shown
    if (!valueLabelShown && valueLabel) valueLabel->forget();
  } else if (valueLabel) {
    valueLabel->forget();
  }
  frame = nullptr;
  paramControls.fill(nullptr);
  aboutSplash = nullptr;
  hintLabel = nullptr;
  instrumentCaption = nullptr;
  valueLabel = nullptr;
  optionsMenu = nullptr;
  optionSubmenus.fill(nullptr);
  presetsMenu = nullptr;
  presetNameField = nullptr;  // released with the frame
  sizeMenu = nullptr;
  rebuildPending_ = false;
  presetEntries_.clear();
  valueLabelAge = 0;
  valueLabelShown = false;
  changedParameters.store(0, std::memory_order_relaxed);  // open moves every control again
  AEffGUIEditor::close();
}

// GUI thread. A change recorded after the exchange sets its bit again for the next idle.
void CPluginEditor::moveChangedControls() {
  std::uint32_t changed = changedParameters.exchange(0, std::memory_order_acquire);
  for (int index = 0; changed != 0; ++index, changed >>= 1)
    if (CControl* control = (changed & 1u) ? paramControls[static_cast<std::size_t>(index)] : nullptr)
      control->setValue(plugin.getParameterValue(index));
}

// GUI thread. Whatever the options file held: a value outside the entries (compared as an
// integer, so no arithmetic can overflow) leaves the entry that was current.
void CPluginEditor::checkChangedOptions() {
  std::uint32_t changed = changedOptions.exchange(0, std::memory_order_acquire);
  for (int bit = 0; changed != 0; ++bit, changed >>= 1) {
    COptionMenu* submenu = (changed & 1u) ? optionSubmenus[static_cast<std::size_t>(bit)] : nullptr;
    const auto option = static_cast<OptionId>(bit);
    const int value = plugin.getOption(option);
    const long scala = option == OptionId::Tuning ? playingScalaEntry() : -1;
    if (submenu != nullptr && scala >= 0)
      submenu->setValue(static_cast<float>(scala));
    else if (submenu != nullptr && value >= 1 && value <= optionMaximum(option))
      submenu->setValue(static_cast<float>(value - 1));
  }
}

void CPluginEditor::showValue(const char* text) {
  if (!valueLabelShown) {
    frame->addView(valueLabel);  // the frame holds the editor's reference until removeView
    valueLabelShown = true;
  }
  valueLabelAge = 0;
  valueLabel->setText(text);
  valueLabel->setDirty();
}

void CPluginEditor::valueChanged(CDrawContext* /*context*/, CControl* control) {
  const long tag = control->getTag();
  const float value = control->getValue();

  const bool isParameter = tag >= 0 && tag < kNumParams;
  if (isParameter) {
    char text[kReadoutTextSize];
    parameterValueText(static_cast<int>(tag), value, text, sizeof text);
    showValue(text);
  }

  for (const OptionInfo& option : kOptions) {
    // The entry's position; a menu only delivers positions inside its list.
    if (optionMenuTag(option.id) == tag && value >= 0.0f && value < static_cast<float>(option.entries.size()))
      plugin.setOption(option.id, static_cast<int>(value) + 1);
  }

  if (tag == kTagPresetsMenu && value >= 0.0f) choosePresetEntry(static_cast<long>(value));
  if (tag == kTagPresetName) {
    finishNamingPreset(value > 0.5f);
    return;  // the field is gone
  }
  if (tag == optionMenuTag(OptionId::Tuning) && value > static_cast<float>(kTuningTypeCount))
    chooseScalaTuning(static_cast<long>(value));

  // The window cannot be rebuilt while its own menu is being handled: the next idle does it.
  if (tag == kTagEditorSizeMenu && value >= 0.0f && value <= kFollowTheScreenEntry) {
    const auto entry = static_cast<std::size_t>(value);
    plugin.setEditorScale(entry < std::size(kEditorScales) ? kEditorScales[entry] : 0);
    if (chosenScale(systemWindow) != scale_) rebuildPending_ = true;
  }

  if (isParameter) plugin.setParameterValue(static_cast<int>(tag), value);
  control->setDirty();
}

std::string userTuningFolder() { return userOptionsSubfolder("tunings"); }

std::vector<TuningMenuEntry> folderTunings(const std::string& folder, std::vector<std::string>& problems) {
  constexpr std::size_t kMaxTuningFileBytes = kMaxStoredTuningBytes;
  std::vector<TuningMenuEntry> tunings;
  if (folder.empty()) return tunings;
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().extension() == ".scl") files.push_back(it->path());
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& file : files) {
    TuningMenuEntry entry;
    entry.name = file.stem().string();
    if (!readSmallTextFile(file.string(), kMaxTuningFileBytes + 1, entry.scale) ||
        entry.scale.size() > kMaxTuningFileBytes) {
      problems.push_back(file.filename().string() + ": cannot be read or is too large");
      continue;
    }
    if (const auto read = parseScalaScale(entry.scale); !read.value) {
      problems.push_back(file.filename().string() + ": " + read.error);
      continue;
    }
    std::filesystem::path mapping = file;
    mapping.replace_extension(".kbm");
    if (readSmallTextFile(mapping.string(), kMaxTuningFileBytes + 1, entry.mapping)) {
      if (const auto read = parseKeyboardMapping(entry.mapping); !read.value) {
        problems.push_back(mapping.filename().string() + ": " + read.error);
        continue;
      }
    }
    tunings.push_back(std::move(entry));
  }
  return tunings;
}

void CPluginEditor::addScalaTunings(COptionMenu* tuningMenu) {
  tuningEntries_.clear();
  for (const ShippedTuning& shipped : shippedTunings()) tuningEntries_.push_back({shipped.name, shipped.scale, {}});
  std::vector<std::string> problems;
  for (TuningMenuEntry& entry : folderTunings(userTuningFolder_, problems)) tuningEntries_.push_back(std::move(entry));
  tuningMenu->addEntry("-");
  for (const TuningMenuEntry& entry : tuningEntries_) tuningMenu->addEntry(entry.name.c_str());
  for (const std::string& problem : problems) tuningMenu->addEntry(("-TSkipped " + problem).c_str());
}

long CPluginEditor::playingScalaEntry() const {
  const std::string playing = plugin.getScaleTuning();
  if (playing.empty()) return -1;
  for (std::size_t i = 0; i < tuningEntries_.size(); ++i)
    if (tuningEntries_[i].scale == playing) return kTuningTypeCount + 1 + static_cast<long>(i);
  return -1;
}

void CPluginEditor::chooseScalaTuning(long position) {
  const long index = position - kTuningTypeCount - 1;
  if (index < 0 || index >= static_cast<long>(tuningEntries_.size())) return;
  const TuningMenuEntry& entry = tuningEntries_[static_cast<std::size_t>(index)];
  std::string error;
  if (!plugin.setScaleTuning(entry.scale, entry.mapping, error)) {
    presetMessage_ = entry.name + ": " + error;
    presetMessageAge_ = 0;
  }
  optionChanged(OptionId::Tuning);
}

void CPluginEditor::fillPresetsMenu() {
  if (presetsMenu == nullptr) return;
  presetsMenu->removeAllEntry();
  presetEntries_.clear();
  auto add = [&](const std::string& text, PresetMenuEntry entry) {
    presetsMenu->addEntry(text.c_str());
    presetEntries_.push_back(std::move(entry));
  };
  using Action = PresetMenuEntry::Action;
  const PresetLibrary library = presetLibrary(plugin.getInstrument(), userPresetFolder_);
  add("-TFactory Presets", {});
  bool userTitle = false;
  for (const Preset& preset : library.presets) {
    if (!preset.factory && !userTitle) {
      add("-", {});
      add("-TUser Presets", {});
      userTitle = true;
    }
    add(preset.name, {Action::Apply, preset.name});
  }
  for (const std::string& problem : library.problems) add("-TSkipped " + problem, {});
  if (!library.problems.empty()) {
    presetMessage_ = "Skipped a preset file: " + library.problems.front();
    presetMessageAge_ = 0;
  }
  add("-", {});
  add("Save as New User Preset", {Action::SaveNew, {}});
  if (currentPresetIsUser_ && findPreset(library, currentPreset_) != nullptr) {
    add("Overwrite \"" + currentPreset_ + "\"", {Action::Overwrite, currentPreset_});
    add("Rename \"" + currentPreset_ + "\"...", {Action::Rename, currentPreset_});
    add("Delete \"" + currentPreset_ + "\"", {Action::Delete, currentPreset_});
  }
}

void CPluginEditor::startNamingPreset(const std::string& name) {
  if (frame == nullptr) return;
  if (presetNameField == nullptr) {
    presetNameField = new CTextEdit(kHintLabelRect, this, kTagPresetName, "", static_cast<int>(kPresetNameMaxLength));
    presetNameField->setFont(kSystemFont);
    presetNameField->setFontColor(kWhiteCColor);
    presetNameField->setBackColor(kBlackCColor);
    presetNameField->setFrameColor(kGreyCColor);
    frame->addView(presetNameField);  // the frame holds it until finishNamingPreset
  }
  namedPreset_ = name;
  presetNameField->setText(name.c_str());
  presetNameField->beginEditing();
  presetMessage_.clear();
}

void CPluginEditor::finishNamingPreset(bool accepted) {
  if (presetNameField == nullptr) return;
  const std::string typed = presetNameField->getText();
  frame->removeView(presetNameField, true);
  presetNameField = nullptr;
  if (accepted && typed != namedPreset_) {
    const std::string error = renameUserPreset(userPresetFolder_, namedPreset_, typed);
    if (error.empty() && currentPreset_ == namedPreset_) currentPreset_ = typed;
    presetMessage_ = error.empty() ? std::string() : "Not renamed: " + error;
    presetMessageAge_ = 0;
  }
  namedPreset_.clear();
  fillPresetsMenu();
  frame->setDirty();
}

// The preset's values go through the same calls as a turned knob, so the host records each
// change (and can undo it) in every face.
void CPluginEditor::choosePresetEntry(long position) {
  if (position < 0 || position >= static_cast<long>(presetEntries_.size())) return;
  const PresetMenuEntry entry = presetEntries_[static_cast<std::size_t>(position)];
  using Action = PresetMenuEntry::Action;
  PresetValues values{};
  for (int index = 0; index < kNumParams; ++index)
    values[static_cast<std::size_t>(index)] = plugin.getParameterValue(index);
  std::string error;
  switch (entry.action) {
    case Action::None: return;
    case Action::Apply: {
      const PresetLibrary library = presetLibrary(plugin.getInstrument(), userPresetFolder_);
      const Preset* preset = findPreset(library, entry.preset);
      if (preset == nullptr) {
        error = "the preset '" + entry.preset + "' is gone";
        break;
      }
      for (int index = 0; index < kNumParams; ++index)
        plugin.setParameterValue(index, preset->values[static_cast<std::size_t>(index)]);
      currentPreset_ = preset->name;
      currentPresetIsUser_ = !preset->factory;
      break;
    }
    case Action::SaveNew: {
      const std::string name = numberedPresetName(userPresetFolder_);
      error = saveUserPreset(userPresetFolder_, name, values, false);
      if (error.empty()) {
        currentPreset_ = name;
        currentPresetIsUser_ = true;
        startNamingPreset(name);  // saved already: a host that keeps the keys leaves it so named
      }
      break;
    }
    case Action::Overwrite: error = saveUserPreset(userPresetFolder_, entry.preset, values, true); break;
    case Action::Rename: startNamingPreset(entry.preset); break;
    case Action::Delete:
      error = deleteUserPreset(userPresetFolder_, entry.preset);
      if (error.empty()) currentPreset_.clear();
      break;
  }
  presetMessage_ = error;
  presetMessageAge_ = 0;
  fillPresetsMenu();
  if (!error.empty() && hintLabel != nullptr) {
    hintLabel->setText(error.c_str());
    hintLabel->setDirty();
  }
}

LearnMenuTexts learnMenuTexts(PluginEditorInterface& plugin, int parameter) {
  LearnMenuTexts texts{};
  char name[kLearnEntryTextSize] = {};
  plugin.getParameterNameText(parameter, name);
  name[kLearnEntryTextSize - 1] = '\0';
  // A long name is cut to what the entry holds.
  constexpr char kPrefix[] = "Parameter: ";
  constexpr int kNameRoom = static_cast<int>(kLearnEntryTextSize - sizeof kPrefix);
  std::snprintf(texts[0].data(), kLearnEntryTextSize, "%s%.*s", kPrefix, kNameRoom, name);
  const int controller = plugin.getLearnedController(parameter);
  if (controller >= 1)
    std::snprintf(texts[1].data(), kLearnEntryTextSize, "MIDI CC#: %i", controller);
  else
    std::snprintf(texts[1].data(), kLearnEntryTextSize, "MIDI CC#: %s", "Not Set");
  std::snprintf(texts[2].data(), kLearnEntryTextSize, "-");
  std::snprintf(texts[3].data(), kLearnEntryTextSize, "MIDI Learn");
  return texts;
}

void CPluginEditor::runLearnMenu(int parameter, const CPoint& where) {
  learnMenu = new COptionMenu(CRect(where.h, where.v, where.h, where.v), this, kTagLearnMenu, nullptr, nullptr,
                              kMultipleCheckStyle);
  for (const auto& text : learnMenuTexts(plugin, parameter)) learnMenu->addEntry(text.data());

  frame->addView(learnMenu);
  learnMenu->takeFocus();  // blocks until an entry is chosen or the menu is dismissed
  const long result = learnMenu->getLastResult();
  frame->removeView(learnMenu, true);
  learnMenu = nullptr;

  switch (result) {
    case kLearnEntryParameter: plugin.cancelLearn(); break;
    case kLearnEntryController: plugin.clearLearnedController(parameter); break;
    case kLearnEntryLearn:
      plugin.armLearn(parameter);  // target first, then the armed flag
      break;
    default: break;
  }
}

void CPluginEditor::idle() {
  if (!frame || !frame->isOpen()) return;
  if (rebuildPending_) {
    // The same parent, a window of the new size; the host is asked to fit it.
    void* parent = systemWindow;
    const vst::ERect before = rect;
    close();
    open(parent);
    if (rect.right != before.right || rect.bottom != before.bottom) plugin.windowResized(rect.right, rect.bottom);
    return;
  }
  moveChangedControls();
  checkChangedOptions();

  CPoint pointer;
  frame->getCurrentLocation(pointer);
  int hovered = -1;
  for (int index = 0; index < kNumParams; ++index) {
    const CControl* control = paramControls[static_cast<std::size_t>(index)];
    if (control && containsInclusive(control->getViewSize(), pointer)) {
      hovered = index;
      break;
    }
  }

  if (hovered >= 0) {
    hintLabel->setText(parameterHint(hovered, offersBrilliance()));
    hintLabel->setValue(1.0f);
    hintLabel->setDirty();
    // The value of the control under the pointer shows while the pointer rests there; it hides
    // as after a change once the pointer has left.
    char text[kReadoutTextSize];
    parameterValueText(hovered, paramControls[static_cast<std::size_t>(hovered)]->getValue(), text, sizeof text);
    showValue(text);
    if (frame->getMouseButtons() == kRButton) runLearnMenu(hovered, pointer);
  } else {
    if (plugin.isLearnArmed()) {
      hintLabel->setText(kWaitingForMidiText);
      frame->setDirty();
      hintLabel->setValue(1.0f);
    } else if (!presetMessage_.empty() && presetMessageAge_ < kPresetMessageLifetime) {
      ++presetMessageAge_;  // a refused save or a skipped file, shown for a while
      hintLabel->setText(presetMessage_.c_str());
      hintLabel->setValue(1.0f);
    } else {
      hintLabel->setText("");
      hintLabel->setValue(0.0f);
    }
    if (hintLabel->getValue() > 0.0f) hintLabel->setDirty();
  }

  // Resting on a control holds the readout; the count starts when the pointer leaves.
  if (valueLabelShown && hovered < 0 && ++valueLabelAge > kValueLabelLifetime) {
    frame->removeView(valueLabel, false);  // back to the editor's own reference
    valueLabelShown = false;
    frame->setDirty();
  }

  AEffGUIEditor::idle();
}

bool CPluginEditor::saveSnapshot(const char* path) {
  if (!frame || !path) return false;
  return frame->saveSnapshot(path);
}

}  // namespace kv30
