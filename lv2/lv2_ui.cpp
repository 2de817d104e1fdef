// The LV2 face's X11 UI: the plug-in's editor in the host's parent window, apart from the
// instance (plugin/remote_editor.h). Knob moves are port writes inside ui:touch gestures;
// option choices go to the instance as patch:Set messages on the control input, and the
// options the instance reports on its notify port (patch:Set; asked for with patch:Get when
// the UI opens) are what the editor's menus show. The instance itself (instance-access) is
// used, where the host offers it, only for MIDI learn.
#include <lv2/atom/forge.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>

#include <cstring>
#include <memory>
#include <string>

#include "editor/plugin_editor.h"
#include "lv2/lv2_face.h"
#include "plugin/remote_editor.h"
#include "plugin/vendor_requests.h"

namespace kv30::lv2 {
namespace {

// GUI thread: the editor's edits, sent to the instance.
struct Lv2Ui final : RemoteChannel {
  std::unique_ptr<RemoteEditor> editor;
  MessageUrids urids;
  LV2_URID_Map map{};
  LV2UI_Write_Function write = nullptr;
  LV2UI_Controller controller = nullptr;
  const LV2UI_Touch* touch = nullptr;
  const LV2UI_Resize* resize = nullptr;

  void parameterEdited(int index, float value) override {
    write(controller, static_cast<uint32_t>(kFirstParameter + index), sizeof(float), 0, &value);
  }
  void gestureBegan(int index) override {
    if (touch != nullptr) touch->touch(touch->handle, static_cast<uint32_t>(kFirstParameter + index), true);
  }
  void gestureEnded(int index) override {
    if (touch != nullptr) touch->touch(touch->handle, static_cast<uint32_t>(kFirstParameter + index), false);
  }
  // The editor was drawn anew at another size: the host's window follows.
  void editorResized(int width, int height) override {
    if (resize != nullptr) resize->ui_resize(resize->handle, width, height);
  }
  void optionChosen(OptionId id, int value) override {
    send([&](LV2_Atom_Forge& forge) { return urids.writeOptionSet(forge, id, value); });
  }
  // Every option's value, from the instance.
  void askForOptions() {
    send([&](LV2_Atom_Forge& forge) {
      LV2_Atom_Forge_Frame frame;
      if (lv2_atom_forge_object(&forge, &frame, 0, urids.patchGet) == 0) return false;
      lv2_atom_forge_pop(&forge, &frame);
      return true;
    });
  }
  template <typename Message>
  void send(Message message) {
    alignas(8) uint8_t buffer[kOptionSetEventBytes];
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &map);
    lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
    if (!message(forge)) return;
    const auto* atom = reinterpret_cast<const LV2_Atom*>(buffer);
    write(controller, kMidiIn, lv2_atom_total_size(atom), urids.eventTransfer, atom);
  }
};

LV2UI_Handle instantiate(const LV2UI_Descriptor* descriptor, const char*, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
  void* parent = const_cast<void*>(findFeature(features, LV2_UI__parent));
  // Tools and tests open the editor without a window (plugin/vendor_requests.h).
  const bool offscreen = parent == nullptr && findFeature(features, kEditorOffscreenFeature) != nullptr;
  const auto* map = static_cast<const LV2_URID_Map*>(findFeature(features, LV2_URID__map));
  const InstrumentInfo* row = nullptr;
  for (const InstrumentInfo& instrument : kInstruments)
    if (uiUri(instrument) == descriptor->URI) row = &instrument;
  if ((parent == nullptr && !offscreen) || map == nullptr || row == nullptr) return nullptr;
  auto* instance = static_cast<Lv2Instance*>(const_cast<void*>(findFeature(features, LV2_INSTANCE_ACCESS_URI)));
  auto ui = std::make_unique<Lv2Ui>();
  ui->map = *map;
  ui->urids.mapAll(*map);
  ui->write = write;
  ui->controller = controller;
  ui->touch = static_cast<const LV2UI_Touch*>(findFeature(features, LV2_UI__touch));
  PluginEditorInterface* learn = instance != nullptr && instance->face ? &instance->face->editorInterface() : nullptr;
  ui->editor = std::make_unique<RemoteEditor>(row->id, *ui, learn);
  // The host's scale factor (ui:scaleFactor), where it gives one.
  if (const auto* options = static_cast<const LV2_Options_Option*>(findFeature(features, LV2_OPTIONS__options));
      options != nullptr) {
    const LV2_URID scaleFactor = map->map(map->handle, LV2_UI__scaleFactor);
    const LV2_URID floatType = map->map(map->handle, LV2_ATOM__Float);
    for (const LV2_Options_Option* o = options; o->key != 0; ++o)
      if (o->key == scaleFactor && o->type == floatType && o->size == sizeof(float) && o->value != nullptr)
        ui->editor->view().setHostScale(static_cast<int>(*static_cast<const float*>(o->value) * 100.0f + 0.5f));
  }
  if (!ui->editor->open(parent)) return nullptr;
  int width = 0;
  int height = 0;
  ui->resize = static_cast<const LV2UI_Resize*>(findFeature(features, LV2_UI__resize));
  if (ui->resize != nullptr && ui->editor->size(width, height))
    ui->resize->ui_resize(ui->resize->handle, width, height);
  ui->askForOptions();
  *widget = parent;  // the editor's window is a child of it
  return ui.release();
}

void cleanup(LV2UI_Handle handle) { delete static_cast<Lv2Ui*>(handle); }

// The host's port values (any source: automation, presets, other UIs) and the instance's
// reports of its options.
void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  auto* ui = static_cast<Lv2Ui*>(handle);
  if (format == 0 && size == sizeof(float) && port >= kFirstParameter && port < kNotifyOut) {
    ui->editor->showParameter(static_cast<int>(port) - kFirstParameter, *static_cast<const float*>(buffer));
    return;
  }
  if (format != ui->urids.eventTransfer || port != kNotifyOut || size < sizeof(LV2_Atom)) return;
  const auto* atom = static_cast<const LV2_Atom*>(buffer);
  if (lv2_atom_total_size(atom) > size) return;
  OptionId id{};
  int value = 0;
  if (const LV2_Atom_Object* message = ui->urids.asObject(*atom);
      message != nullptr && ui->urids.readOptionSet(message, id, value))
    ui->editor->showOption(id, value);
}

int idle(LV2UI_Handle handle) {
  static_cast<Lv2Ui*>(handle)->editor->idle();
  return 0;
}

const LV2UI_Idle_Interface kIdle = {idle};

int openOffscreen(const void*) { return 0; }  // opened so at instantiation
int snapshot(const void* handle, const char* path) {
  return static_cast<const Lv2Ui*>(handle)->editor->view().saveSnapshot(path) ? 1 : 0;
}
const EditorPicturesExtension kEditorPictures = {openOffscreen, snapshot};

const void* extensionData(const char* uri) {
  if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
  if (std::strcmp(uri, kEditorPicturesExtension) == 0) return &kEditorPictures;
  return nullptr;
}

struct Descriptors {
  std::string uris[kInstruments.size()];
  LV2UI_Descriptor descriptors[kInstruments.size()];
  Descriptors() {
    for (std::size_t i = 0; i < kInstruments.size(); ++i) {
      uris[i] = uiUri(kInstruments[i]);
      descriptors[i] = {uris[i].c_str(), instantiate, cleanup, portEvent, extensionData};
    }
  }
};

}  // namespace
}  // namespace kv30::lv2

extern "C" __attribute__((visibility("default"))) const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  static const kv30::lv2::Descriptors table;
  return index < kv30::kInstruments.size() ? &table.descriptors[index] : nullptr;
}
