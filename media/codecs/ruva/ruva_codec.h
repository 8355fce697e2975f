// The RUVA codec's outer interface: 20 ms frames of 16-bit mono audio at
// 16000 Hz ("RUVA") or 32000 Hz ("QERD"), the low half-band coded by the
// SILK-type core, the high half-band by the 1600 bit/s high-band coder.
// One instance per stream; no state is shared between instances.
#pragma once

#include <cstdint>

struct RUVA_EncoderParams {
  int32_t mode;        // 0 .. 3, see RUVA_mode_table
  int32_t bitRate;     // total, high band included
  int32_t sampleRate;  // 16000 or 32000
  int32_t dtx;
};

struct RUVA_DecoderParams {
  int32_t reserved;  // not read
  int32_t sampleRate;
};

// The SILK encoder control record with lowComplexityWarping added.
struct RUVA_EncControl {
  int32_t API_sampleRate;
  int32_t maxInternalSampleRate;
  int32_t packetSize;
  int32_t bitRate;
  int32_t packetLossPercentage;
  int32_t complexity;
  int32_t lowComplexityWarping;
  int32_t useInBandFEC;
  int32_t useDTX;
};

struct RUVA_DecControl {
  int32_t API_sampleRate;
  int32_t frameSize;
  int32_t framesPerPacket;
  int32_t moreInternalDecoderFrames;
  int32_t inBandFECOffset;
};

struct spsk_EncState;
struct SKP_Silk_encoder_state;
struct SKP_Silk_decoder_state;
struct spsk_DecState;
struct RUVA_Encoder;
struct RUVA_Decoder;

extern const int32_t RUVA_mode_table[4];

// Largest payload the decoder takes: 1250 core bytes and the 4 high-band bytes.
constexpr int RUVA_MAX_CORE_BYTES = 1250;
constexpr int RUVA_HB_BYTES = 4;
constexpr int RUVA_MAX_PAYLOAD_BYTES = RUVA_MAX_CORE_BYTES + RUVA_HB_BYTES;

// Null for a mode outside 0 .. 3, a rate other than 16000/32000, or no memory.
RUVA_Encoder* RUVA_Encoder_Init(const RUVA_EncoderParams* params);
// 0, or -1 for no encoder, an unknown id, or a buffer-sizing id (11 .. 14)
// whose value does not fit the instance.
int RUVA_Encoder_SetPar(RUVA_Encoder* enc, int id, int32_t value);
int RUVA_Encoder_GetPar(RUVA_Encoder* enc, int id, int32_t* value);
// Payload bytes written (0 for a frame that DTX suppresses), or -1: no
// encoder, a core error (nothing written), or maxBytes below the payload
// (nothing written). dtxRefresh is set either way when the frame was coded.
int RUVA_Encoder_Encode(RUVA_Encoder* enc, const int16_t* pcm, uint8_t* out, int maxBytes,
                        int16_t* dtxRefresh);
int RUVA_Encoder_Uninit(RUVA_Encoder* enc);

// Null for a rate other than 16000/32000 or no memory.
RUVA_Decoder* RUVA_Decoder_Init(const RUVA_DecoderParams* params);
int RUVA_Decoder_SetPar(RUVA_Decoder* dec, int id, int32_t value);
int RUVA_Decoder_GetPar(RUVA_Decoder* dec, int id, int32_t* value);
// Decodes (or, for lost != 0 or a payload under 5 bytes, conceals) one
// frame of frameLength samples. 0 on success; -1 for no decoder or
// length <= 0 (nothing written), and -1 for a payload over 1254 bytes,
// which is not read: a concealed frame is written instead.
int RUVA_Decoder_Decode(RUVA_Decoder* dec, int16_t* pcmOut, int16_t* samplesOut,
                        const uint8_t* payload, int length, int lost);
int RUVA_Decoder_Uninit(RUVA_Decoder* dec);

// The core coder (the SILK bit stream of the low band).
int RUVA_SDK_Get_Encoder_Size(int32_t* size);
int RUVA_SDK_InitEncoder(spsk_EncState* state, RUVA_EncControl* control);
int RUVA_SDK_QueryEncoder(const spsk_EncState* state, RUVA_EncControl* control);
int RUVA_SDK_Encode(spsk_EncState* state, const RUVA_EncControl* control, const int16_t* samples,
                    int32_t count, uint8_t* out, int16_t* nBytes, int16_t* dtxRefresh);
int RUVA_SDK_Get_Decoder_Size(int32_t* size);
int RUVA_SDK_InitDecoder(spsk_DecState* state);
int RUVA_SDK_Decode(spsk_DecState* state, RUVA_DecControl* control, int lost, const uint8_t* in,
                    int32_t nBytes, int16_t* out, int16_t* nOut);
const char* RUVA_SDK_get_version();

// Test and tool access: the core encoder's last-frame excitation levels
// (Q15) and high-band indices, and the decoder's last core excitation.
void RUVA_Encoder_LastIndices(const RUVA_Encoder* enc, int* envIndex, int gainIndex[4],
                              int32_t excRms[4]);
const int32_t* RUVA_Decoder_CoreExcitation(const RUVA_Decoder* dec, int* length);
const RUVA_EncControl* RUVA_Encoder_Control(const RUVA_Encoder* enc);
const spsk_EncState* RUVA_Encoder_Core(const RUVA_Encoder* enc);
// The SILK states inside the core encoder and decoder.
const SKP_Silk_encoder_state* RUVA_Encoder_Silk(const RUVA_Encoder* enc);
const SKP_Silk_decoder_state* RUVA_Decoder_Silk(const RUVA_Decoder* dec);
// The high-band synthesis history (16 samples, oldest first): the
// decoder's, and the encoder's mirror of its far decoder.
void RUVA_Decoder_HighBandHistory(const RUVA_Decoder* dec, int16_t mem[16]);
void RUVA_Encoder_FarHighBandHistory(const RUVA_Encoder* enc, int16_t mem[16]);
// The shaping filters (4 x 16, Q13) of the last frame coded by the
// single-stage quantiser (modes 0 and 1).
void RUVA_Encoder_LastShapingFilters(const RUVA_Encoder* enc, int16_t AR1_Q13[64], int16_t AR2_Q13[64]);
// The envelope (Q15 LSFs) and subframe-3 gain kept for concealment.
void RUVA_Decoder_SavedHighBand(const RUVA_Decoder* dec, int32_t envelope[8], int32_t* gain);
