// The Win32 window of the shell: the entry's sizes are those of the client
// area (the frame comes on top), scaled for the window's monitor, and the
// minimum size holds when the window is made smaller; the window icon made
// from the default image has a clear mask.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/window_icon.h"
#include "shell/platform.h"

namespace quorila::shell {
namespace {

UINT window_dpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get_dpi) {
    if (UINT dpi = get_dpi(window)) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return static_cast<UINT>(dpi);
}

int scaled(double logical, UINT dpi) { return static_cast<int>(std::lround(logical * dpi / 96.0)); }

SIZE client_size(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return SIZE{client.right - client.left, client.bottom - client.top};
}

TEST(Win32Window, SizesAreThoseOfTheClientArea) {
  auto platform = make_native_platform();
  ASSERT_TRUE(platform->start("com.brisen.quorila.test"));
  auto made = config::make_app_config();
  ASSERT_TRUE(made);
  config::WindowEntry entry = made.value().app.windows.at(0);
  entry.title = "quorila window size test " + std::to_string(GetCurrentProcessId());

  // A small image with an opaque and a transparent half.
  config::RgbaImage image{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0)};
  for (std::size_t i = 0; i < image.rgba.size() / 2; i += 4) {
    image.rgba[i] = 200;
    image.rgba[i + 3] = 255;
  }
  const std::optional<config::RgbaImage> icon = image;
  bool closed = false;
  auto window =
      platform->create_window(WindowRequest{entry, icon, [&] { closed = true; }, std::nullopt});
  ASSERT_TRUE(window) << window.error().message;

  const std::wstring title(entry.title.begin(), entry.title.end());
  HWND hwnd = FindWindowW(L"QuorilaWindow", title.c_str());
  ASSERT_NE(hwnd, nullptr);
  const UINT dpi = window_dpi(hwnd);
  const SIZE initial = client_size(hwnd);
  EXPECT_EQ(initial.cx, scaled(1200, dpi));
  EXPECT_EQ(initial.cy, scaled(800, dpi));

  // Made as small as the system allows: the client area keeps its minimum.
  SetWindowPos(hwnd, nullptr, 0, 0, 10, 10, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const SIZE smallest = client_size(hwnd);
  EXPECT_EQ(smallest.cx, scaled(360, dpi));
  EXPECT_EQ(smallest.cy, scaled(480, dpi));

  // The icon's pixels come from the image; its mask hides nothing.
  const auto hicon = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0));
  ASSERT_NE(hicon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(hicon, &info));
  BITMAP mask{};
  ASSERT_TRUE(GetObjectW(info.hbmMask, sizeof mask, &mask));
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(mask.bmWidthBytes) * mask.bmHeight, 0xAA);
  EXPECT_EQ(GetBitmapBits(info.hbmMask, static_cast<LONG>(bits.size()), bits.data()),
            static_cast<LONG>(bits.size()));
  EXPECT_EQ(bits, std::vector<std::uint8_t>(bits.size(), 0));
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);

  window.value().reset();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(closed)
      << "a window the program closes itself is not reported as closed by the user";
}

}  // namespace
}  // namespace quorila::shell
