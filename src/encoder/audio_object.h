/* SPDX-License-Identifier: MIT */
// One encoder instance and the encoder's internal entry points.
#pragma once

#include <cstdint>

#include "brevak_pcm.h"
#include "check/diagnostics.h"
#include "encoder/forms/form.h"
#include "writer/bit_writer.h"

namespace brevak {

enum class lifecycle : int32_t {
    created,   // brevakNew returned it; no stream, no sample buffer
    attached,  // brevakInit ran: writer bound (sample buffer unless P001)
    finished,  // brevakDone ran: writer closed, sample buffer released
};

}  // namespace brevak

struct audio_object {
    // Copy of the host's settings; the host's record is never referenced.
    uint32_t channel_mode;
    uint32_t emphasis;
    uint32_t mute;
    uint32_t quantization;
    uint32_t dynamic_range;
    uint32_t output_type;
    uint32_t sample_count;
    uint32_t sample_rate;
    uint32_t channel_mask;  // the host's "channel_mask", or the count's default (WAV forms 3 and 4)

    // The output form and its frame geometry, set by brevakInit alone.
    const brevak::output_form *form;
    brevak::pack_fn pack;       // the form's packer for these samples
    uint32_t channels;          // 1 to 8
    int32_t frame_bytes;        // one frame as it leaves: its unit's size
    int32_t input_frame_bytes;  // the host's bytes of one frame: sample_buffer's size
    int32_t sample_bytes;       // one sample time of the host's PCM, all channels
    int32_t group_input;        // the packer's group of host bytes
    int32_t group_output;       // and the bytes it becomes
    int64_t frame_ticks;        // time step of one frame

    int64_t frame_count;     // LPCM frames sent since brevakInit
    uint8_t *sample_buffer;  // input_frame_bytes bytes: the frame being gathered
    int32_t pending_bytes;   // the host's bytes of that frame taken so far
    uint32_t wav_phase;      // WAV forms: the stream's bytes so far, mod 3 (20-bit samples)
    int32_t header_written;  // the output's header has gone out
    brevak::lifecycle stage;
    // Set while brevakInit, brevakPutBytes, brevakDone or brevakFree runs on
    // this object: a call that finds it set comes from one of the object's
    // own callbacks.
    int32_t busy;

    brevak::bit_writer embedded_writer;
    brevak::bit_writer *writer;  // always &embedded_writer

    brevak::host_callbacks callbacks;

    // Where the frame being gathered is packed as its bytes come (its place
    // in the host's buffer, reserved); sample_buffer then holds only a group
    // cut by a call's end. Null: the whole frame gathers in sample_buffer.
    // Read only while pending_bytes is not 0. Last, so that every other
    // member keeps its place.
    uint8_t *frame_out;
};

namespace brevak {

// Pads the unfinished frame with zeros and sends it (framed forms).
void emit_last_frame(audio_object *object);

// Reports through the object's own "err_printf".
void report(const audio_object *object, const char *message);

}  // namespace brevak
