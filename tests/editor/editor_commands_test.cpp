// kv30-host snapshot and edit against the built modules of every face: what they write, and a clear error
// with a non-zero status for every bad input. The X11 case runs a private Xvfb server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "editor/plugin_editor.h"
#include "gui/resources.h"
#include "gui/surface.h"
#include "gui/xvfb.h"  // tests/gui
#include "resources/artwork/artwork.h"
#include "support/run_command.h"

#include <X11/Xlib.h>

namespace kv30 {
namespace {

namespace fs = std::filesystem;
using kv30::test::runCommand;
using kv30::test::shellQuote;

const std::string kHost = KV30_HOST_EXE;
const std::string kModule = KV30_MODULE_FILE;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

Picture readPng(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Picture picture;
  if (!VSTGUI::detail::decodePng(bytes.data(), bytes.size(), picture.width, picture.height, picture.rgba))
    picture = Picture{};
  return picture;
}

Picture artworkPicture(int id) {
  for (const artwork::EmbeddedPng& png : artwork::embeddedPngs()) {
    if (png.id != id) continue;
    Picture picture;
    VSTGUI::detail::decodePng(png.bytes, png.size, picture.width, picture.height, picture.rgba);
    return picture;
  }
  return {};
}

// The largest channel difference between two pictures' areas.
int largestDifference(const Picture& a, int ax, int ay, const Picture& b, int bx, int by, int width, int height) {
  int worst = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a.at(ax + x, ay + y)[c] - b.at(bx + x, by + y)[c]));
  return worst;
}

class EditorCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("kv30-editor-commands-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  kv30::test::CommandResult host(const std::string& arguments) { return runCommand(kHost + " " + arguments + " 2>&1"); }

  fs::path dir;
};

TEST_F(EditorCommands, SnapshotShowsTheValuesSet) {
  const fs::path plain = dir / "plain.png";
  const fs::path set = dir / "set.png";
  auto first = host("snapshot " + shellQuote(kModule) + " -o " + shellQuote(plain.string()));
  ASSERT_EQ(first.exitCode, 0) << first.output;
  auto second = host("snapshot " + shellQuote(kModule) + " -o " + shellQuote(set.string()) +
                     " --set 'Tremolo OnOff=1' --set 'Reverb Level=1'");
  ASSERT_EQ(second.exitCode, 0) << second.output;

  Picture before = readPng(plain);
  Picture after = readPng(set);
  ASSERT_EQ(after.width, 520);
  ASSERT_EQ(after.height, 320);
  ASSERT_EQ(before.width, 520);
  // The switch shows its lower ("on") frame after the change and its upper frame before.
  Picture toggle = artworkPicture(artwork::kSwitchBitmap);
  ASSERT_EQ(toggle.height, 56);
  EXPECT_EQ(largestDifference(after, 334, 149, toggle, 0, 28, 20, 28), 0);
  EXPECT_EQ(largestDifference(before, 334, 149, toggle, 0, 0, 20, 28), 0);
  // Reverb level moved; the untouched room size knob did not.
  EXPECT_GT(largestDifference(after, 212, 250, before, 212, 250, 36, 36), 40);
  EXPECT_EQ(largestDifference(after, 268, 250, before, 268, 250, 36, 36), 0);
}

TEST_F(EditorCommands, ReadmePictureIsTheCurrentEditor) {
  // docs/editor.png, shown in the README, and docs/editor-150.png and docs/editor-200.png are
  // what `kv30-host snapshot` makes of the module with its default program at 100 %, 150 % and
  // 200 %. After a change to the editor or its artwork, make them again with
  //   build/linux/host/kv30-host snapshot build/linux/plugin/KV30.so -o docs/editor.png
  //   build/linux/host/kv30-host snapshot build/linux/plugin/KV30.so --scale 150 -o docs/editor-150.png
  //   build/linux/host/kv30-host snapshot build/linux/plugin/KV30.so --scale 200 -o docs/editor-200.png
  struct Case {
    const char* scale;
    const char* committed;
    int width;
    int height;
  };
  for (const Case& c : {Case{"100", "editor.png", 520, 320}, Case{"150", "editor-150.png", 780, 480},
                        Case{"200", "editor-200.png", 1040, 640}}) {
    SCOPED_TRACE(c.committed);
    const fs::path now = dir / (std::string("editor-now-") + c.scale + ".png");
    auto made = host("snapshot " + shellQuote(kModule) + " --scale " + c.scale + " -o " + shellQuote(now.string()));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const Picture current = readPng(now);
    const Picture committed = readPng(fs::path(KV30_SOURCE_DIR) / "docs" / c.committed);
    ASSERT_EQ(current.width, c.width);
    ASSERT_EQ(current.height, c.height);
    ASSERT_EQ(committed.width, current.width);
    ASSERT_EQ(committed.height, current.height);
    EXPECT_EQ(largestDifference(committed, 0, 0, current, 0, 0, current.width, current.height), 0)
        << "docs/" << c.committed << " is out of date";
  }
}

// Refined's window is Classic's picture with its caption added, the Brilliance knob in the
// readout window's place (window pixels 256..326 x 104..202 of the upper panel) and the
// readout's field at the hint display's right end (314..386 x 14..34): every other pixel is
// the same. `--model refined` snapshots the Refined module beside the Classic one.
TEST_F(EditorCommands, RefinedWindowIsClassicsWithItsCaptionAndBrillianceKnob) {
  const fs::path refinedPicture = dir / "refined.png";
  auto made = host("snapshot " + shellQuote(kModule) + " --model refined -o " + shellQuote(refinedPicture.string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const Picture refined = readPng(refinedPicture);
  const Picture classic = readPng(fs::path(KV30_SOURCE_DIR) / "docs" / "editor.png");
  ASSERT_EQ(refined.width, classic.width);
  ASSERT_EQ(refined.height, classic.height);
  const VSTGUI::CRect caption = kInstrumentCaptionRect;
  const VSTGUI::CRect brilliance(256, 104, 326, 202);
  const VSTGUI::CRect readout(314, 14, 386, 34);
  int outside = 0;
  int inCaption = 0;
  int inBrilliance = 0;
  for (int y = 0; y < classic.height; ++y)
    for (int x = 0; x < classic.width; ++x) {
      const bool differs = largestDifference(refined, x, y, classic, x, y, 1, 1) != 0;
      auto within = [&](const VSTGUI::CRect& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
      if (within(readout)) continue;  // the field's grey, looked at in the artwork's test
      (within(caption) ? inCaption : within(brilliance) ? inBrilliance : outside) += differs;
    }
  EXPECT_EQ(outside, 0) << "pixels changed outside the caption, the Brilliance knob and the readout";
  EXPECT_GT(inCaption, 20) << "no caption drawn";
  EXPECT_GT(inBrilliance, 200) << "no Brilliance knob drawn";
}

// Joins words with spaces; MODULE and OUT stand for the built module and a scratch PNG path.
std::string commandLine(std::initializer_list<const char*> words, const std::string& out) {
  std::string line;
  for (const char* word : words) {
    std::string w = word;
    if (w == "MODULE") w = shellQuote(kModule);
    if (w == "OUT") w = shellQuote(out);
    line.append(line.empty() ? "" : " ").append(w);
  }
  return line;
}

TEST_F(EditorCommands, BadInputGivesAClearErrorAndAStatus) {
  const std::string out = (dir / "x.png").string();
  const struct {
    std::initializer_list<const char*> words;
    int status;
    const char* message;
  } cases[] = {
      {{"snapshot", "MODULE"}, 2, "usage: kv30-host snapshot"},
      {{"snapshot", "MODULE", "-o", "OUT", "--set", "'Reverb Level=1.5'"}, 2, "must be a number from 0 to 1"},
      {{"snapshot", "MODULE", "-o", "OUT", "--set", "'Reverb Level'"}, 2, "expected NAME=VALUE"},
      {{"snapshot", "MODULE", "-o", "OUT", "--set", "Loudness=0.5"}, 2, "no parameter named 'Loudness'"},
      {{"snapshot", "MODULE", "-o", "OUT", "--idle", "0"}, 2, "--idle takes a count"},
      {{"snapshot", "MODULE", "-o", "/nonexistent-folder/x.png"}, 1, "could not write /nonexistent-folder/x.png"},
      {{"snapshot", "/nonexistent-module.so", "-o", "OUT"}, 1, "kv30-host snapshot:"},
      {{"snapshot", KV30_NO_EDITOR_MODULE, "-o", "OUT"}, 1, "has no editor"},
      {{"edit", "MODULE", "--seconds", "-1"}, 2, "--seconds takes a number above 0"},
      {{"edit"}, 2, "usage: kv30-host edit"},
  };
  for (const auto& c : cases) {
    const std::string arguments = commandLine(c.words, out);
    SCOPED_TRACE(arguments);
    auto result = host(arguments);
    EXPECT_EQ(result.exitCode, c.status) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
  EXPECT_FALSE(fs::exists(dir / "x.png"));
}

TEST_F(EditorCommands, EditWithoutADisplaySaysSo) {
  auto result = runCommand("env -u DISPLAY " + kHost + " edit " + shellQuote(kModule) + " --seconds 0.1 2>&1");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.output.find("cannot open the X display"), std::string::npos) << result.output;
}

TEST_F(EditorCommands, WindowInAHostParentShowsWhatTheOffscreenEditorShows) {
  kv30::test::Xvfb server;  // Xvfb picks a free display itself, even beside other tests' servers
  if (server.display().empty()) GTEST_SKIP() << "no X server could be started";
  const fs::path offscreen = dir / "offscreen.png";
  const fs::path window = dir / "window.png";
  const std::string sets = " --set 'Tremolo OnOff=1' --set 'Model Decay=0.8'";
  auto snapshot = host("snapshot " + shellQuote(kModule) + " -o " + shellQuote(offscreen.string()) + sets);
  ASSERT_EQ(snapshot.exitCode, 0) << snapshot.output;
  auto edit = runCommand("DISPLAY=" + server.display() + " " + kHost + " edit " + shellQuote(kModule) +
                         " --seconds 0.5 --screenshot " + shellQuote(window.string()) + sets + " 2>&1");
  ASSERT_EQ(edit.exitCode, 0) << edit.output;
  Picture a = readPng(offscreen);
  Picture b = readPng(window);
  ASSERT_EQ(b.width, 520);
  ASSERT_EQ(b.height, 320);
  EXPECT_EQ(largestDifference(a, 0, 0, b, 0, 0, 520, 320), 0);
}

// Sends X events to windows another process made, as a window manager or a person would.
class XUser {
 public:
  explicit XUser(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~XUser() {
    if (display_) XCloseDisplay(display_);
  }
  bool connected() const { return display_ != nullptr; }

  // The top-level window with this title, waiting up to `seconds` for it to appear.
  Window waitForWindow(const char* title, double seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (Window found = findNamed(DefaultRootWindow(display_), title)) return found;
      ::usleep(50000);
    }
    return 0;
  }
  // The first child of `window` (a host's editor window holds the plug-in's frame there),
  // waiting up to `seconds` for the host to open its editor.
  Window waitForChild(Window window, double seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return 0;
      const Window child = count > 0 ? children[0] : 0;
      if (children) XFree(children);
      if (child) return child;
      ::usleep(50000);
    }
    return 0;
  }
  // A left-button drag from (x, y1) to (x, y2) in `steps` moves, slow enough for every move to
  // be seen by its own idle call of a host at 30 Hz.
  void drag(Window window, int x, int y1, int y2, int steps) {
    sendButton(window, ButtonPress, x, y1, 0);
    for (int i = 1; i <= steps; ++i) {
      ::usleep(70000);
      XEvent e{};
      e.xmotion.type = MotionNotify;
      e.xmotion.display = display_;
      e.xmotion.window = window;
      e.xmotion.x = x;
      e.xmotion.y = y1 + (y2 - y1) * i / steps;
      e.xmotion.state = Button1Mask;
      e.xmotion.same_screen = True;
      XSendEvent(display_, window, False, PointerMotionMask | ButtonMotionMask, &e);
      XFlush(display_);
    }
    ::usleep(70000);
    sendButton(window, ButtonRelease, x, y2, Button1Mask);
  }
  // Asks the window's owner to close it, as a window manager's close button does.
  void requestClose(Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    XSendEvent(display_, window, False, NoEventMask, &e);
    XFlush(display_);
  }

 private:
  Window findNamed(Window window, const char* title) {
    char* name = nullptr;
    if (XFetchName(display_, window, &name) && name) {
      const bool hit = std::string(name) == title;
      XFree(name);
      if (hit) return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = findNamed(children[i], title);
    if (children) XFree(children);
    return found;
  }
  void sendButton(Window window, int type, int x, int y, unsigned state) {
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.display = display_;
    e.xbutton.window = window;
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.state = state;
    e.xbutton.button = Button1;
    e.xbutton.same_screen = True;
    XSendEvent(display_, window, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    XFlush(display_);
  }

  Display* display_;
};

// Drags the Reverb Level knob of `module`'s editor upwards in kv30-host edit on a private
// display and closes the window: what kv30-host printed. Skips without Xvfb.
struct Drag {
  bool skipped = false;
  bool editorSeen = false;
  kv30::test::CommandResult edit;
};
Drag dragReverbLevel(const std::string& module) {
  Drag drag;
  if (runCommand("command -v Xvfb >/dev/null").exitCode != 0) return drag.skipped = true, drag;
  kv30::test::Xvfb server;  // a display number of its own, even beside other servers
  if (server.display().empty()) return drag.skipped = true, drag;
  std::thread host([&] {
    // The test closes the window when done; the seconds only bound a run that goes wrong.
    drag.edit =
        runCommand("DISPLAY=" + server.display() + " " + kHost + " edit " + shellQuote(module) + " --seconds 60 2>&1");
  });
  XUser user(server.display());  // nothing may leave before the host thread is joined
  const Window window = user.connected() ? user.waitForWindow("KV30", 30.0) : 0;
  const Window editor = window ? user.waitForChild(window, 30.0) : 0;
  if (editor) {
    ::usleep(200000);                     // the editor's first idle calls
    user.drag(editor, 230, 268, 228, 4);  // Reverb Level, from 0.3 upwards
    ::usleep(300000);
  }
  if (window) user.requestClose(window);
  host.join();
  drag.editorSeen = editor != 0;
  return drag;
}

void expectReverbLevelGesture(const Drag& drag) {
  ASSERT_TRUE(drag.editorSeen) << "no editor window appeared";
  ASSERT_EQ(drag.edit.exitCode, 0) << drag.edit.output;
  const std::string& output = drag.edit.output;
  const std::size_t begin = output.find("begin edit 11 Reverb Level\n");
  const std::size_t automate = output.find("automate 11 Reverb Level 0.");
  const std::size_t end = output.find("end edit 11 Reverb Level\n");
  EXPECT_NE(begin, std::string::npos) << output;
  EXPECT_NE(end, std::string::npos) << output;
  EXPECT_LT(begin, automate) << output;
  EXPECT_LT(automate, end) << output;
}

TEST_F(EditorCommands, EditPrintsTheAutomationOfAKnobDrag) {
  const Drag drag = dragReverbLevel(kModule);
  if (drag.skipped) GTEST_SKIP() << "no Xvfb";
  expectReverbLevelGesture(drag);
}

// The faces whose one module holds both instruments: each shows the editor the VST2 module
// shows, off screen and in a host's window, and reports a knob drag as its automation.
const std::pair<const char*, std::string> kOtherFaces[] = {
    {"lv2", KV30_LV2_BUNDLE}, {"clap", KV30_CLAP_FILE}, {"vst3", KV30_VST3_BUNDLE}};

TEST_F(EditorCommands, EveryFaceShowsTheSameEditor) {
  const std::string sets = " --model refined --set 'Tremolo OnOff=1' --set 'Reverb Level=0.9'";
  const fs::path reference = dir / "vst2.png";
  auto vst2 = host("snapshot " + shellQuote(kModule) + " -o " + shellQuote(reference.string()) + sets);
  ASSERT_EQ(vst2.exitCode, 0) << vst2.output;
  const Picture expected = readPng(reference);
  ASSERT_EQ(expected.width, 520);
  kv30::test::Xvfb server;
  for (const auto& [face, path] : kOtherFaces) {
    SCOPED_TRACE(face);
    const fs::path offscreen = dir / (std::string(face) + "-offscreen.png");
    auto snapshot = host("snapshot " + shellQuote(path) + " -o " + shellQuote(offscreen.string()) + sets);
    ASSERT_EQ(snapshot.exitCode, 0) << snapshot.output;
    const Picture drawn = readPng(offscreen);
    ASSERT_EQ(drawn.width, expected.width);
    ASSERT_EQ(drawn.height, expected.height);
    EXPECT_EQ(largestDifference(drawn, 0, 0, expected, 0, 0, 520, 320), 0);
    if (server.display().empty()) continue;  // no X server: off screen only
    const fs::path window = dir / (std::string(face) + "-window.png");
    auto edit = runCommand("DISPLAY=" + server.display() + " " + kHost + " edit " + shellQuote(path) +
                           " --seconds 0.5 --screenshot " + shellQuote(window.string()) + sets + " 2>&1");
    ASSERT_EQ(edit.exitCode, 0) << edit.output;
    const Picture shown = readPng(window);
    ASSERT_EQ(shown.width, expected.width);
    EXPECT_EQ(largestDifference(shown, 0, 0, expected, 0, 0, 520, 320), 0);
  }
}

TEST_F(EditorCommands, EveryFacesEditorReportsAKnobDrag) {
  for (const auto& [face, path] : kOtherFaces) {
    SCOPED_TRACE(face);
    const Drag drag = dragReverbLevel(path);
    if (drag.skipped) GTEST_SKIP() << "no Xvfb";
    expectReverbLevelGesture(drag);
  }
}

// The 64-bit Windows build, when it exists beside this one: its DLL decodes its PNG resources
// with WIC and must show exactly what the Linux module shows, for each instrument's window
// (Refined's has a background of its own). Text the window draws itself (Refined's caption)
// comes from each system's own font renderer, so its place is left out.
TEST_F(EditorCommands, WindowsModuleUnderWineShowsTheSamePicture) {
  const fs::path windowsHost = fs::path(KV30_WIN64_BUILD_DIR) / "host" / "kv30-host.exe";
  const fs::path windowsModule = fs::path(KV30_WIN64_BUILD_DIR) / "plugin" / "KV30.dll";
  const fs::path wine = "/usr/lib/wine/wine64";
  if (!fs::exists(windowsHost) || !fs::exists(windowsModule) || !fs::exists(wine))
    GTEST_SKIP() << "no 64-bit Windows build or no wine64";
  const fs::path prefix = fs::path(KV30_EDITOR_WINE_PREFIX);
  for (const char* model : {"classic", "refined"}) {
    SCOPED_TRACE(model);
    const fs::path linuxPicture = dir / (std::string("linux-") + model + ".png");
    const fs::path windowsPicture = dir / (std::string("windows-") + model + ".png");
    const std::string sets = std::string(" --model ") + model +
                             " --set 'Tremolo OnOff=1' --set 'Reverb Tone=0.7' --set 'Piano EQ Brilliance=0.6'";
    auto linux = host("snapshot " + shellQuote(kModule) + " -o " + shellQuote(linuxPicture.string()) + sets);
    ASSERT_EQ(linux.exitCode, 0) << linux.output;
    auto windows = runCommand("WINEDEBUG=-all WINEPREFIX=" + shellQuote(prefix.string()) + " " + wine.string() + " " +
                              shellQuote(windowsHost.string()) + " snapshot " + shellQuote(windowsModule.string()) +
                              " -o " + shellQuote("Z:" + windowsPicture.string()) + sets + " 2>&1");
    ASSERT_EQ(windows.exitCode, 0) << windows.output;
    Picture a = readPng(linuxPicture);
    Picture b = readPng(windowsPicture);
    ASSERT_EQ(b.width, 520);
    ASSERT_EQ(b.height, 320);
    const VSTGUI::CRect caption = kInstrumentCaptionRect;
    int differing = 0;
    for (int y = 0; y < 320; ++y)
      for (int x = 0; x < 520; ++x)
        if (std::string(model) == "classic" ||
            !(x >= caption.left && x < caption.right && y >= caption.top && y < caption.bottom))
          differing += largestDifference(a, x, y, b, x, y, 1, 1) != 0;
    EXPECT_EQ(differing, 0);
  }
  // Stop this prefix's wineserver now rather than leave it lingering after the test.
  runCommand("WINEPREFIX=" + shellQuote(prefix.string()) + " /usr/lib/wine/wineserver -k >/dev/null 2>&1");
}

}  // namespace
}  // namespace kv30
