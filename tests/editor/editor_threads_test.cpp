// The editor's setParameter arrives from host and audio threads while the GUI thread opens,
// idles and closes the window. ThreadSanitizer judges the sharing; the end state shows that
// no change was lost.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "editor/plugin_editor.h"
#include "tests/editor/fake_plugin.h"

namespace kv30 {
namespace {

TEST(EditorThreads, ParameterChangesFromOtherThreadsMeetOpenIdleAndClose) {
  testing::FakePlugin plugin;
  auto* editor = plugin.adopt(new CPluginEditor(plugin));  // owned by the plug-in
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};

  // An automation thread and an "audio" thread (mapped controllers), each on its own knobs.
  auto changer = [&](int first, int last) {
    unsigned step = 0;
    while (!stop.load(std::memory_order_acquire)) {
      for (int index = first; index <= last; ++index)
        plugin.setParameter(index, static_cast<float>((step + static_cast<unsigned>(index)) % 97) / 96.0f);
      ++step;
      rounds.fetch_add(1, std::memory_order_relaxed);
    }
  };
  std::thread automation(changer, 0, 7);
  std::thread audio(changer, 8, 15);

  for (int cycle = 0; cycle < 4; ++cycle) {
    ASSERT_TRUE(editor->open(nullptr));
    for (int i = 0; i < 3; ++i) editor->idle();
    editor->close();
  }
  ASSERT_TRUE(editor->open(nullptr));
  while (rounds.load(std::memory_order_relaxed) < 100) std::this_thread::yield();
  stop.store(true, std::memory_order_release);
  automation.join();
  audio.join();

  // Changes that met the views busy were kept for idle: every control ends on the final value.
  editor->idle();
  for (const ParameterInfo& row : kParameters) {
    if (layout::controlFor(row.index) == nullptr) continue;
    EXPECT_EQ(editor->parameterControl(row.index)->getValue(), plugin.getParameter(row.index)) << row.index;
  }
  editor->close();
}

}  // namespace
}  // namespace kv30
