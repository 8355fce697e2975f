// The process-wide device profile: one JSON document whose root object
// "audioEngine" carries the media stack's device- and call-dependent
// settings, plus the built-in profiles of known computer models.
//
// The document is written on the engine thread and read on the media
// threads (capture, playout, processing, encoding), so every access goes
// through this interface under one lock. Nothing hands out a view into the
// live tree: readers get copies or values, or run a function under the lock
// that must not keep views beyond its return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "media/base/data/json_wrapper.h"

struct cJSON;

namespace kovra {
namespace profile {

struct ProfileEntry {
  // Matched against the start of the model name (case-sensitive).
  const char* model_prefix;
  const char* profile;
};

// The built-in profiles, in lookup order.
extern const ProfileEntry g_profiles[];
extern const size_t g_profile_count;

// Replaces the document with the parsed text; a null, empty or unparsable
// text leaves it empty. 0.
int SetProfile(const char* text);
// The document takes the node's tree over (none: empty). 0.
int SetProfile(cJSON* node);

// Merges the parsed text into the document: member by member, later values
// win, arrays concatenate; an empty document becomes the parsed tree. 0.
int MergeProfile(const char* text);
// The same with a built tree; the merged members move out of the argument.
// When the document was empty it takes the argument's tree over and the
// argument is left empty (it keeps no view into the shared document). 0.
int MergeProfile(KovraRTC::JsonWrapper& profile);

// Grows with every change of the document (set, merge, update, member
// writes); a reader that cached values compares it to know when to re-read.
uint64_t ProfileVersion();

// A deep copy of the document as it is now (empty and owning when the
// document is empty); later changes do not reach it.
KovraRTC::JsonWrapper GetProfile();

// Runs fn with the live document under the profile lock. Views taken inside
// fn are valid only until it returns. fn may call the other functions here.
void ReadProfile(const std::function<void(const KovraRTC::JsonWrapper&)>& fn);
void UpdateProfile(const std::function<void(KovraRTC::JsonWrapper&)>& fn);

// Typed reads of one "audioEngine" member at the moment of the call, with
// the JSON wrapper's rules (the default for a missing or differently typed
// member).
int GetAudioEngineIntValue(const char* name, int def);
double GetAudioEngineDoubleValue(const char* name, double def);
bool GetAudioEngineBooleanValue(const char* name, bool def);
std::string GetAudioEngineStringValue(const char* name, const char* def);

// Add or replace one "audioEngine" member, creating "audioEngine" (and the
// document) when missing.
void SetAudioEngineIntValue(const char* name, int value);
void SetAudioEngineStringValue(const char* name, const char* text);
void SetAudioEngineBooleanValue(const char* name, bool value);

// The built-in profile text of the model (longest matching prefix, the first
// of equally long ones), or none for a null, empty or unknown name.
const char* findProfile(const char* model);

// Whether the platform's hardware H.264 encoder or decoder may be used,
// from the "audioEngine" settings at the moment of the call.
bool canUseHardwareEncoder();
bool canUseHardwareDecoder();

}  // namespace profile
}  // namespace kovra
