// Constants the signal processing code of the media base shares.
#pragma once

namespace KovraRTC {

constexpr double kPi = 3.14159265358979323846;

}  // namespace KovraRTC
