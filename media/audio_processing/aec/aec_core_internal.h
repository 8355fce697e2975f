// Steps of the core's block processing that live in their own files: the
// activity analysis with its extra suppression, and the metrics with the
// delay statistics.
#pragma once

#include "media/audio_processing/aec/aec_core.h"

// Activity analysis (aec_core_activity.cc).
void InitActivity(AecCoreState* aec);
void ActivityBlockStart(AecCoreState* aec, float voice_probability);
void ActivityFrameCounter(AecCoreState* aec);
void ActivityBandAnalysis(AecCoreState* aec);
void ActivitySuppressionRequest(AecCoreState* aec, float hNlFbLow);
void ActivityGainClamp(AecCoreState* aec, float hNl[PART_LEN1]);
void ActivityQuietPeriod(AecCoreState* aec, float hNl[PART_LEN1], float efw[2][PART_LEN1]);
void AnalyzeSignal(LevelActivityDetector* detector, float level_db);

// Metrics and delay statistics (aec_core_metrics.cc).
void InitMetrics(AecCoreState* aec);
void InitDelayStatistics(AecCoreState* aec);
void UpdateLevel(AecPowerLevel* level, float in[2][PART_LEN1]);
void UpdateEchoMetrics(AecCoreState* aec);
void UpdateDelayStatistics(AecCoreState* aec, const float far_magnitude[PART_LEN1],
                           const float near_magnitude[PART_LEN1]);
void UpdateDelayMetrics(AecCoreState* aec);
