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
  // The style lacks WS_VISIBLE, so the window has a position but never shows up on the desktop. If
  // creation fails, hwnd_ stays null.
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
    // The client area starts inside the frame and below the caption, not at 100,50, so the system
    // does the conversion. POINT and POINTL have the same fields but are separate types.
    POINT point{x, y};
    ClientToScreen(hwnd_, &point);
    return POINTL{point.x, point.y};
  }

 private:
  HWND hwnd_ = nullptr;
};

// Turns an event into one line that the tests can compare, such as "drop 31,41 [C:\a.txt]". A
// leave event is written without a position.
std::string describe(const DragDropEvent& event) {
  static const char* const kinds[] = {"enter", "over", "drop", "leave"};
  // The kind is used as an index, so the names must stay in the order of the enumerators of
  // DragDropEvent::Kind.
  std::string text = kinds[static_cast<int>(event.kind)];
  if (event.kind != DragDropEvent::Kind::Leave) {
    text += " " + std::to_string(event.x) + "," + std::to_string(event.y);
  }
  for (const auto& path : event.paths) text += " [" + path + "]";
  return text;
}

// Takes one file drag through enter, over and drop. The effect goes in as what the source allows
// and comes out as the target's choice, so it is set again before each call.
TEST(DropTarget, FilesAreReportedAndTakenAsACopy) {
  const Window window;
  ASSERT_NE(window.hwnd(), nullptr);
  std::vector<std::string> reports;
  auto target = make_drop_target(
      window.hwnd(), [&](const DragDropEvent& event) { reports.push_back(describe(event)); });
  // The second name has characters outside ASCII, so that the conversion from UTF-16 to UTF-8 is
  // tested as well.
  const std::vector<std::wstring> files = {L"C:\\users\\me\\report.pdf",
                                           L"C:\\data\\\u00e9t\u00e9 \u6570\u636e.txt"};
  auto data = com::adopt<IDataObject>(new DraggedData(files));

  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  EXPECT_EQ(target->DragEnter(data.Get(), MK_LBUTTON, window.screen(10, 20), &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  // Only a move is offered here, and the answer is still expected to be a copy.
  effect = DROPEFFECT_MOVE;
  EXPECT_EQ(target->DragOver(MK_LBUTTON, window.screen(30, 40), &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  effect = DROPEFFECT_COPY;
  EXPECT_EQ(target->Drop(data.Get(), 0, window.screen(31, 41), &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));

  // The same names in UTF-8: U+00E9 becomes C3 A9, and U+6570 becomes E6 95 B0. Enter and drop
  // carry the paths, over carries only the position.
  const std::string paths =
      " [C:\\users\\me\\report.pdf] [C:\\data\\\xC3\xA9t\xC3\xA9 \xE6\x95\xB0\xE6\x8D\xAE.txt]";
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
  // Built with neither paths nor text, so QueryGetData turns down every format.
  auto text = com::adopt<IDataObject>(new DraggedData({}));
  DWORD effect = DROPEFFECT_COPY;
  EXPECT_EQ(target->DragEnter(text.Get(), MK_LBUTTON, window.screen(5, 6), &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  // Set back to copy, so that the NONE expected next has to come from DragOver and not from the
  // call before.
  effect = DROPEFFECT_COPY;
  EXPECT_EQ(target->DragOver(MK_LBUTTON, window.screen(7, 8), &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_EQ(target->DragLeave(), S_OK);
  EXPECT_EQ(reports, (std::vector<std::string>{"enter 5,6", "over 7,8", "leave"}));
  EXPECT_TRUE(dragged_paths(text.Get()).empty());
  // Null data counts as data without files: the result is an empty list.
  EXPECT_TRUE(dragged_paths(nullptr).empty());
  EXPECT_EQ(target->DragOver(MK_LBUTTON, window.screen(7, 8), nullptr), E_INVALIDARG);
}

// The target is called by the system through COM, where a C++ exception must not cross the call. A
// report that throws is expected to end as S_OK with no effect accepted.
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

// The runtime's own target, as the shell keeps it: records what reaches it
// and answers with effects of its own.
class RuntimeTarget final : public com::Object<IDropTarget> {
 public:
  RuntimeTarget() : Object(IID_IDropTarget) {}
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL point,
                                      DWORD* effect) override {
    // The key state is part of the line: MK_LBUTTON is 1, so an enter at 5,6 with data reads
    // "enter 1 5,6 data".
    calls.push_back("enter " + std::to_string(keys) + " " + std::to_string(point.x) + "," +
                    std::to_string(point.y) + (data ? " data" : ""));
    *effect = DROPEFFECT_MOVE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL point, DWORD* effect) override {
    // Link differs from the move given by DragEnter and Drop and from the shell's own copy or
    // none, so a test can tell whose answer came back.
    calls.push_back("over " + std::to_string(point.x) + "," + std::to_string(point.y));
    *effect = DROPEFFECT_LINK;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    calls.push_back("leave");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL point, DWORD* effect) override {
    calls.push_back("drop " + std::to_string(point.x) + "," + std::to_string(point.y));
    *effect = DROPEFFECT_MOVE;
    // A success code other than S_OK, which shows whether the caller gets this return value
    // unchanged.
    return DRAGDROP_S_DROP;
  }
  std::vector<std::string> calls;

 private:
  ~RuntimeTarget() override = default;
};

// Alternates drags without files and a drag with files on one target, to check that each drag goes
// to one side only and that the choice is made anew at each enter.
TEST(DropTarget, DragsWithoutFilesGoToTheRuntimesTargetWithItsAnswers) {
  const Window window;
  std::vector<std::string> reports;
  auto runtime = com::adopt<RuntimeTarget>(new RuntimeTarget);
  auto target = make_drop_target(
      window.hwnd(), [&](const DragDropEvent& event) { reports.push_back(describe(event)); },
      runtime);
  auto text = com::adopt<IDataObject>(new DraggedData({}));
  auto files = com::adopt<IDataObject>(new DraggedData({L"C:\\a.txt"}));

  DWORD effect = DROPEFFECT_COPY;
  // These points are plain numbers, not made with window.screen, because the runtime's target is
  // expected to get screen coordinates untouched. Reports to the shell use client coordinates
  // instead.
  EXPECT_EQ(target->DragEnter(text.Get(), MK_LBUTTON, POINTL{5, 6}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
  EXPECT_EQ(target->DragOver(MK_LBUTTON, POINTL{7, 8}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_LINK));
  EXPECT_EQ(target->Drop(text.Get(), 0, POINTL{9, 10}, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
  // A second drag right after a drop, this time ended by leaving: both ways to finish must reach
  // the runtime.
  EXPECT_EQ(target->DragEnter(text.Get(), MK_LBUTTON, POINTL{1, 2}, &effect), S_OK);
  EXPECT_EQ(target->DragLeave(), S_OK);

  // A file drag in between stays the shell's, and the next text drag goes
  // to the runtime again.
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  EXPECT_EQ(target->DragEnter(files.Get(), MK_LBUTTON, window.screen(3, 4), &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  EXPECT_EQ(target->DragOver(MK_LBUTTON, window.screen(3, 5), &effect), S_OK);
  EXPECT_EQ(target->Drop(files.Get(), 0, window.screen(3, 5), &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  EXPECT_EQ(target->DragEnter(text.Get(), MK_LBUTTON, POINTL{11, 12}, &effect), S_OK);
  EXPECT_EQ(target->DragLeave(), S_OK);

  // The two logs together show the split: nothing of the file drag appears here, and nothing of
  // the three other drags appears in reports.
  EXPECT_EQ(runtime->calls,
            (std::vector<std::string>{"enter 1 5,6 data", "over 7,8", "drop 9,10",
                                      "enter 1 1,2 data", "leave", "enter 1 11,12 data", "leave"}));
  EXPECT_EQ(reports, (std::vector<std::string>{"enter 3,4 [C:\\a.txt]", "over 3,5",
                                               "drop 3,5 [C:\\a.txt]"}));
}

TEST(DropTarget, TheRegisteredTargetIsReadFromTheWindow) {
  // RegisterDragDrop needs OLE initialized on the calling thread. The inner block makes the window
  // and the references go away before OleUninitialize.
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  {
    const Window window;
    EXPECT_EQ(registered_drop_target(window.hwnd()).Get(), nullptr);
    auto runtime = com::adopt<RuntimeTarget>(new RuntimeTarget);
    ASSERT_EQ(RegisterDragDrop(window.hwnd(), runtime.Get()), S_OK);
    auto found = registered_drop_target(window.hwnd());
    // The cast gives the interface pointer of the same object, so this checks identity: the target
    // itself comes back, not a wrapper around it.
    EXPECT_EQ(found.Get(), static_cast<IDropTarget*>(runtime.Get()));
    // Kept past the revocation, by the reference taken.
    ASSERT_EQ(RevokeDragDrop(window.hwnd()), S_OK);
    EXPECT_EQ(registered_drop_target(window.hwnd()).Get(), nullptr);
    DWORD effect = 0;
    // Nothing is registered any more, yet the call still arrives at the object, as its log shows
    // on the next line.
    EXPECT_EQ(found->DragOver(0, POINTL{1, 1}, &effect), S_OK);
    EXPECT_EQ(runtime->calls, std::vector<std::string>{"over 1,1"});
  }
  OleUninitialize();
}

}  // namespace
}  // namespace quorila::shell::win32
