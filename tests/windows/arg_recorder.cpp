// Test helper for the link opener: writes down the command line it was
// started with and the arguments the system splits it into, to the file
// named by QUORILA_ARG_RECORD. The file is UTF-16: the command line, then
// each argument after the program's name, each ended by a NUL character. It
// is written under another name and renamed, so that it appears complete.
#include <windows.h>

#include <shellapi.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t target[MAX_PATH * 4] = {};
  const DWORD length = GetEnvironmentVariableW(L"QUORILA_ARG_RECORD", target, MAX_PATH * 4);
  if (length == 0 || length >= MAX_PATH * 4) return 2;
  const wchar_t* command_line = GetCommandLineW();
  std::wstring record = command_line;
  record.push_back(L'\0');
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(command_line, &count);
  if (!arguments) return 3;
  for (int i = 1; i < count; ++i) {
    record += arguments[i];
    record.push_back(L'\0');
  }
  LocalFree(arguments);

  const std::wstring part = std::wstring(target) + L".part";
  HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 4;
  DWORD written = 0;
  const auto bytes = static_cast<DWORD>(record.size() * sizeof(wchar_t));
  const bool ok = WriteFile(file, record.data(), bytes, &written, nullptr) && written == bytes;
  CloseHandle(file);
  if (!ok) return 5;
  return MoveFileExW(part.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 6;
}
