// The shell's own drop target on the web view's windows: what it reports
// for dragged files (and for other dragged data), and what it tells the
// system it accepts.
#include <windows.h>

#include <ole2.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "../dragged_data.h"
#include "base/wide.h"
#include "shell/win32/com_handler.h"
#include "shell/win32/drop_target.h"

namespace quorila::shell::win32 {
namespace {

using quorila::testing::DraggedData;

// A top-level window at a known place, for client coordinates.
class Window {
 public:
  // The window is never shown: the tests need only its handle and its client origin. If creation
  // fails, the handle stays null and the destructor skips it.
  Window() {
    hwnd_ = CreateWindowExW(0, L"STATIC", L"drop target test", WS_OVERLAPPEDWINDOW, 100, 50, 400,
                            300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~Window() {
    if (hwnd_) DestroyWindow(hwnd_);
  }
  HWND hwnd() const { return hwnd_; }
  // The screen point of client point (x, y).
  POINTL screen(int x, int y) const {
    // The client origin lies inside the frame and caption, so it is not simply the window's
    // 100,50. A target that reports the x and y given here must have converted the screen point
    // back to client coordinates.
    POINT point{x, y};
    ClientToScreen(hwnd_, &point);
    return POINTL{point.x, point.y};
  }

 private:
  HWND hwnd_ = nullptr;
};

// Flattens an event into one string, so a whole sequence compares as a vector, as in "enter 10,20
// [C:\a.txt]" or plain "leave".
std::string describe(const DragDropEvent& event) {
  // Indexed by the enumerator's value, so the order must match that of DragDropEvent::Kind.
  static const char* const kinds[] = {"enter", "over", "drop", "leave"};
  std::string text = kinds[static_cast<int>(event.kind)];
  if (event.kind != DragDropEvent::Kind::Leave) {
    text += " " + std::to_string(event.x) + "," + std::to_string(event.y);
  }
  for (const auto& path : event.paths) text += " [" + path + "]";
  return text;
}

TEST(DropTarget, FilesAreReportedAndTakenAsACopy) {
  const Window window;
  ASSERT_NE(window.hwnd(), nullptr);
  std::vector<std::string> reports;
  // The callback holds `reports` by reference, so the vector is declared before the target and
  // outlives it.
  auto target = make_drop_target(
      window.hwnd(), [&](const DragDropEvent& event) { reports.push_back(describe(event)); });
  // The second name has characters outside ASCII, so the test also covers the conversion from
  // UTF-16 to UTF-8.
  const std::vector<std::wstring> files = {L"C:\\users\\me\\report.pdf",
                                           L"C:\\data\\\u00e9t\u00e9 \u6570\u636e.txt"};
  auto data = com::adopt<IDataObject>(new DraggedData(files));

  // The effect goes both ways: the caller passes in what the source allows, and the target writes
  // back what it chose.
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  EXPECT_EQ(target->DragEnter(data.Get(), MK_LBUTTON, window.screen(10, 20), &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  // Set to something other than copy, so the check below passes only if DragOver writes the effect
  // itself. DragOver is given no data object, so its answer has to rest on what DragEnter saw.
  effect = DROPEFFECT_MOVE;
  EXPECT_EQ(target->DragOver(MK_LBUTTON, window.screen(30, 40), &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  effect = DROPEFFECT_COPY;
  EXPECT_EQ(target->Drop(data.Get(), 0, window.screen(31, 41), &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));

  // The same names in UTF-8: U+00E9, for one, becomes the bytes C3 A9.
  const std::string paths =
      " [C:\\users\\me\\report.pdf] [C:\\data\\\xC3\xA9t\xC3\xA9 \xE6\x95\xB0\xE6\x8D\xAE.txt]";
  // The paths come with enter and drop; over carries only the point.
  EXPECT_EQ(reports,
            (std::vector<std::string>{"enter 10,20" + paths, "over 30,40", "drop 31,41" + paths}));
  EXPECT_EQ(dragged_paths(data.Get()),
            (std::vector<std::string>{narrow(files[0]), narrow(files[1])}));
}

TEST(DropTarget, OtherDataIsReportedButNotAccepted) {
  const Window window;
  std::vector<std::string> reports;
  auto target = make_drop_target(
      window.hwnd(), [&](const DragDropEvent& event) { reports.push_back(describe(event)); });
  auto text = com::adopt<IDataObject>(new DraggedData({}));
  DWORD effect = DROPEFFECT_COPY;
  EXPECT_EQ(target->DragEnter(text.Get(), MK_LBUTTON, window.screen(5, 6), &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  // DragEnter left this at none; without the reset, a DragOver that wrote nothing would pass too.
  effect = DROPEFFECT_COPY;
  EXPECT_EQ(target->DragOver(MK_LBUTTON, window.screen(7, 8), &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_EQ(target->DragLeave(), S_OK);
  EXPECT_EQ(reports, (std::vector<std::string>{"enter 5,6", "over 7,8", "leave"}));
  EXPECT_TRUE(dragged_paths(text.Get()).empty());
  EXPECT_TRUE(dragged_paths(nullptr).empty());
  // A null effect pointer is refused with an error. The call comes after the reports are compared,
  // so it cannot disturb that list.
  EXPECT_EQ(target->DragOver(MK_LBUTTON, window.screen(7, 8), nullptr), E_INVALIDARG);
}

// COM callers cannot handle a C++ exception, so the target has to contain it: the call still
// returns S_OK, but the effect is none although the data holds a file.
TEST(DropTarget, AReportThatThrowsDoesNotReachTheSystem) {
  const Window window;
  auto target = make_drop_target(
      window.hwnd(), [](const DragDropEvent&) { throw std::runtime_error("host failure"); });
  auto data = com::adopt<IDataObject>(new DraggedData({L"C:\\a.txt"}));
  DWORD effect = DROPEFFECT_COPY;
  EXPECT_EQ(target->DragEnter(data.Get(), MK_LBUTTON, window.screen(1, 1), &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_EQ(target->Drop(data.Get(), 0, window.screen(1, 1), &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
}

// A drop target as the runtime registers one: counts what reaches it.
class RuntimeTarget final : public com::Object<IDropTarget> {
 public:
  RuntimeTarget() : Object(IID_IDropTarget) {}
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    ++calls;
    *effect = DROPEFFECT_MOVE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    ++calls;
    *effect = DROPEFFECT_MOVE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    ++calls;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    ++calls;
    *effect = DROPEFFECT_MOVE;
    return S_OK;
  }
  int calls = 0;

 private:
  // Private, so the object cannot live on the stack or be deleted from outside; its reference
  // count decides when it goes.
  ~RuntimeTarget() override = default;
};

// The references held on `object` besides the caller's.
ULONG others(IUnknown* object) {
  // Release returns the count that is left. With the caller's reference and one from a
  // registration, AddRef makes 3, Release returns 2, and the result is 1. The caller must hold a
  // reference, or the subtraction would wrap.
  object->AddRef();
  return object->Release() - 1;
}

// The shell's target goes where a target was registered on windows of this
// process below the web view's window, at any depth, and nowhere else; the
// system lets go of the target it replaced, and never calls it.
TEST(DropTarget, ReplacesOnlyTheTargetsRegisteredBelowTheWindow) {
  // RegisterDragDrop needs OLE initialized on this thread. The inner block makes the windows and
  // targets go before OleUninitialize.
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  {
    const Window window;
    auto child = [](HWND parent) {
      return CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, parent,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    };
    // Two children and one grandchild, with only the grandchild registered: the search has to go
    // below the direct children and pass over unregistered windows. Destroying the parent destroys
    // them all.
    const HWND plain = child(window.hwnd());
    const HWND middle = child(window.hwnd());
    const HWND deep = child(middle);
    auto runtime = com::adopt<RuntimeTarget>(new RuntimeTarget);
    ASSERT_EQ(RegisterDragDrop(deep, runtime.Get()), S_OK);
    // Shows that a held registration is visible in the count, which gives the zero expected after
    // the replacement its meaning.
    ASSERT_GT(others(runtime.Get()), 0u) << "the registration holds the runtime's target";

    auto ours = make_drop_target(window.hwnd(), [](const DragDropEvent&) {});
    EXPECT_EQ(replace_drop_targets(window.hwnd(), ours.Get()), std::vector<HWND>{deep});
    EXPECT_EQ(others(runtime.Get()), 0u) << "the runtime's target is still held";
    EXPECT_EQ(runtime->calls, 0);
    // Something is registered on `deep` (ours), nothing on the others.
    EXPECT_EQ(RevokeDragDrop(plain), DRAGDROP_E_NOTREGISTERED);
    // Revoking serves as the query here: it fails with this code where no target is registered.
    EXPECT_EQ(RevokeDragDrop(middle), DRAGDROP_E_NOTREGISTERED);
    // This also removes the shell's target, which sets up the empty case that follows.
    EXPECT_EQ(RevokeDragDrop(deep), S_OK);
    // Nothing registered: nothing replaced.
    EXPECT_TRUE(replace_drop_targets(window.hwnd(), ours.Get()).empty());
    // The second replacement must not have registered anything on a window that had no target.
    EXPECT_EQ(RevokeDragDrop(deep), DRAGDROP_E_NOTREGISTERED);
  }
  OleUninitialize();
}

}  // namespace
}  // namespace quorila::shell::win32
