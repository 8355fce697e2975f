// Raw recordings on Windows under wine: by default inside the program's data
// folder (<LocalAppData>\Kovra\<program>), named there by the system's own
// path forms (a drive letter with either slash); the names Windows would
// open as something else and ways out are refused.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "media/audio_device/audio_device.h"
#include "media/audio_device/audio_device_utility.h"

namespace KovraRTC {
namespace {

std::string LocalAppData() {
  char path[MAX_PATH] = {0};
  if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
    return std::string();
  return path;
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(RawFileWindows, RecordsInsideTheProgramsDataFolderByWindowsPaths) {
  const std::string base = LocalAppData();
  ASSERT_FALSE(base.empty());
  const std::string data = base + "\\Kovra\\kovra_engine_windows_tests";
  EXPECT_EQ(AudioDeviceUtility::DataDirectory(), data);
  CreateDirectoryA((base + "\\Kovra").c_str(), nullptr);
  CreateDirectoryA(data.c_str(), nullptr);
  std::string forward = data;
  for (char& c : forward)
    if (c == '\\') c = '/';

  AudioDeviceModule* module = CreateAudioDeviceModule(5, AudioDeviceModule::kPlatformDefaultAudio);
  ASSERT_NE(nullptr, module);
  module->AddRef();
  ASSERT_EQ(0, module->Init());
  for (const std::string& file : {data + "\\raw-back.pcm", forward + "/raw-forward.pcm"}) {
    DeleteFileA(file.c_str());
    EXPECT_EQ(0, module->StartRawInputFileRecording(file.c_str())) << file;
    EXPECT_EQ(0, module->StopRawInputFileRecording());
    EXPECT_TRUE(Exists(file)) << file;
    DeleteFileA(file.c_str());
  }
  for (const std::string& file :
       {data + "\\nul.pcm", data + "\\x.pcm:hidden", data + "\\..\\out.pcm", base + "\\out.pcm",
        std::string("C:\\out.pcm"), std::string("\\out.pcm"), std::string("out.pcm"),
        data + "\\x.pcm."}) {
    EXPECT_EQ(-1, module->StartRawOutputFileRecording(file.c_str())) << file;
  }
  EXPECT_FALSE(Exists(base + "\\out.pcm"));
  EXPECT_FALSE(Exists("C:\\out.pcm"));
  EXPECT_EQ(0, module->Terminate());
  module->Release();
}

}  // namespace
}  // namespace KovraRTC
