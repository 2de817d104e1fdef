// The LV2 face's X11 UI: the plug-in's own editor in the host's parent window. It reaches the
// instance through instance-access (the editor talks to the plug-in as it does in every face)
// and reports each edit to the host by writing the parameter's port, bracketed by touch.
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cstring>
#include <string>

#include "lv2/lv2_face.h"

namespace kv30::lv2 {
namespace {

// GUI thread: the editor's edits, reported to the host as port writes.
struct Lv2Ui final : FaceListener {
  FacePlugin* face = nullptr;
  LV2UI_Write_Function write = nullptr;
  LV2UI_Controller controller = nullptr;
  const LV2UI_Touch* touch = nullptr;

  void parameterEdited(int index, float value) override {
    write(controller, static_cast<uint32_t>(kFirstParameter + index), sizeof(float), 0, &value);
  }
  void gestureBegan(int index) override {
    if (touch != nullptr) touch->touch(touch->handle, static_cast<uint32_t>(kFirstParameter + index), true);
  }
  void gestureEnded(int index) override {
    if (touch != nullptr) touch->touch(touch->handle, static_cast<uint32_t>(kFirstParameter + index), false);
  }
};

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
  void* parent = const_cast<void*>(findFeature(features, LV2_UI__parent));
  auto* instance = static_cast<Lv2Instance*>(const_cast<void*>(findFeature(features, LV2_INSTANCE_ACCESS_URI)));
  if (parent == nullptr || instance == nullptr || !instance->face) return nullptr;
  auto* ui = new Lv2Ui;
  ui->face = instance->face.get();
  ui->write = write;
  ui->controller = controller;
  ui->touch = static_cast<const LV2UI_Touch*>(findFeature(features, LV2_UI__touch));
  ui->face->setListener(ui);
  if (!ui->face->openEditor(parent)) {
    ui->face->setListener(nullptr);
    delete ui;
    return nullptr;
  }
  int width = 0;
  int height = 0;
  if (const auto* resize = static_cast<const LV2UI_Resize*>(findFeature(features, LV2_UI__resize));
      resize != nullptr && ui->face->editorSize(width, height))
    resize->ui_resize(resize->handle, width, height);
  *widget = parent;  // the editor's window is a child of it
  return ui;
}

void cleanup(LV2UI_Handle handle) {
  auto* ui = static_cast<Lv2Ui*>(handle);
  ui->face->closeEditor();
  ui->face->setListener(nullptr);
  delete ui;
}

// The plug-in tells the editor of every value change itself (host, automation, controllers).
void portEvent(LV2UI_Handle, uint32_t, uint32_t, uint32_t, const void*) {}

int idle(LV2UI_Handle handle) {
  static_cast<Lv2Ui*>(handle)->face->idleEditor();
  return 0;
}

const LV2UI_Idle_Interface kIdle = {idle};

const void* extensionData(const char* uri) { return std::strcmp(uri, LV2_UI__idleInterface) == 0 ? &kIdle : nullptr; }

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
