// A top-level window painted with the capture tests' pattern, titled by its
// first argument, at (second, third argument) on the screen. It paints for
// WM_PAINT and for WM_PRINTCLIENT alike, so that PrintWindow gets the same
// picture as the screen.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "tests/media/video_engine/capture/windows/pattern.h"

namespace {

void Paint(HDC dc) {
  for (int y = 0; y < kovra_test::kPatternHeight; y += kovra_test::kPatternCell) {
    for (int x = 0; x < kovra_test::kPatternWidth; x += kovra_test::kPatternCell) {
      uint8_t r, g, b;
      kovra_test::PatternColour(x, y, &r, &g, &b);
      HBRUSH brush = CreateSolidBrush(RGB(r, g, b));
      RECT cell = {x, y, x + kovra_test::kPatternCell, y + kovra_test::kPatternCell};
      FillRect(dc, &cell, brush);
      DeleteObject(brush);
    }
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      Paint(dc);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const wchar_t* title = argc > 1 ? argv[1] : L"Kovrant pattern";
  const int x = argc > 2 ? _wtoi(argv[2]) : 100;
  const int y = argc > 3 ? _wtoi(argv[3]) : 100;
  WNDCLASSW wc = {};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"KovraPatternWindow";
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  RegisterClassW(&wc);
  // A pop-up: no frame, so the window's picture is the pattern alone.
  HWND window = CreateWindowExW(0, wc.lpszClassName, title, WS_POPUP | WS_VISIBLE, x, y, kovra_test::kPatternWidth,
                                kovra_test::kPatternHeight, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  UpdateWindow(window);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
