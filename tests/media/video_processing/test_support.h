// Helpers of the video processing tests: the fixture folder (made once per
// run by make_fixtures.sh), raw picture files, ffmpeg runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/video_processing/i420_video_frame.h"

namespace kovra_test {

// The folder with the fixtures; made on first use.
const std::string& FixtureDir();
std::string FixturePath(const std::string& name);
std::vector<uint8_t> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const uint8_t* data, size_t size);
// A temporary file name inside the fixture folder.
std::string TempPath(const std::string& name);

// Contiguous I420 bytes (Y, U, V, (w + 1) / 2 chroma pitch) into a frame
// with the given Y stride (0: the width) and chroma stride (0: half width).
bool LoadI420(const uint8_t* data, int width, int height, KovraRTC::I420VideoFrame* frame,
              int stride_y = 0, int stride_uv = 0);
bool LoadI420File(const std::string& name, int width, int height, KovraRTC::I420VideoFrame* frame,
                  int stride_y = 0, int stride_uv = 0, int index = 0);
// The frame's visible pixels as contiguous I420 bytes.
std::vector<uint8_t> Contiguous(const KovraRTC::I420VideoFrame& frame);
size_t I420Size(int width, int height);

// Runs a shell command; its exit status, with stdout and stderr together in
// *output.
int Run(const std::string& command, std::string* output);
// One frame's value of a signalstats key (YAVG, SATAVG ...) of a raw I420
// file.
double SignalStat(const std::string& path, int width, int height, const std::string& key);

}  // namespace kovra_test
