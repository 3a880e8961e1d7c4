// SPDX-License-Identifier: MIT
#include "encoder/audio_object.h"

#include <new>

#include "check/messages.h"
#include "check/settings.h"
#include "brevak/riff.h"
#include "encoder/forms/units.h"

namespace brevak {

// The message is itself the format string, so only texts without conversions may pass through
// here. The channel mask message takes two values and is therefore sent to err_printf directly in
// brevakInit.
void report(const audio_object *object, const char *message) {
    object->callbacks.err_printf(message);
}

namespace {

// A call made from inside one of the object's callbacks changes nothing.
// Its message goes into the last-error text, never to the host's reporter:
// a reporter that calls back would otherwise never return.
bool refuse_nested(const audio_object *object) {
    if (object->busy == 0) return false;
    default_err_printf("%s", text(msg::nested_call));
    return true;
}

// Marks the object busy for the rest of the exported call.
class busy_scope {
public:
    // The destructor clears the flag on every way out, early returns included. The flag does not
    // nest: a scope opened inside another would clear it while the outer call still runs, which is
    // why each exported call asks refuse_nested first.
    explicit busy_scope(audio_object *object) : object_(object) { object_->busy = 1; }
    ~busy_scope() { object_->busy = 0; }
    busy_scope(const busy_scope &) = delete;
    busy_scope &operator=(const busy_scope &) = delete;

private:
    audio_object *object_;
};

// What brevakInit, brevakPutBytes and brevakDone do first. A call from
// inside one of the object's own callbacks fails (refuse_nested says why);
// any other empties the last-error text, and a null object is reported in
// it.
bool call_may_start(audio_object *object) {
    if (object != nullptr && refuse_nested(object)) return false;
    clear_last_error();
    if (object == nullptr) {
        default_err_printf("%s", text(msg::null_object));
        return false;
    }
    return true;
}

}  // namespace

}  // namespace brevak

using namespace brevak;

extern "C" {

// Checks the settings, allocates with the host's malloc, then copies the settings in, so the
// caller's struct is not needed afterwards. Messages here go to the last-error text, because the
// host's err_printf is looked up only once the object exists.
BREVAK_API audio_object *brevakNew(callback_lookup lookup, const brevak_settings *settings,
                                   void *, void *, uint32_t sample_rate) {
    const int32_t checked = check_settings(settings, 0, sample_rate);
    if (checked >= BREVAK_REFUSE_THRESHOLD || settings == nullptr) return nullptr;

    // Malloc is looked up alone because the other callbacks are stored in the object it allocates.
    // If the allocation fails, the host is asked for nothing more.
    const brevak_malloc_fn allocate = lookup_malloc(lookup);
    void *memory = allocate(sizeof(audio_object));
    if (memory == nullptr) {
        default_err_printf("%s", text(msg::object_alloc));
        return nullptr;
    }
    // The block comes raw from the allocator, so the object is constructed in place; brevakFree
    // makes the matching destructor call by hand before releasing it.
    auto *object = new (memory) audio_object{};
    object->callbacks.malloc_fn = allocate;
    lookup_remaining(lookup, object->callbacks);

    object->channel_mode = settings->channel_mode;
    object->emphasis = settings->emphasis;
    object->mute = settings->mute;
    object->quantization = settings->quantization;
    object->dynamic_range = settings->dynamic_range;
    object->output_type = settings->output_type;
    object->sample_count = settings->sample_count;
    object->writer = &object->embedded_writer;
    object->sample_rate = sample_rate;
    // The forms that state a mask ask the host for it, after the six.
    const form_facts *facts = facts_of(settings->output_type);
    // check_settings ran without a lookup, so a mask from the host is still unchecked at this
    // point; brevakInit tests it against the channel count.
    if (facts->channel_mask &&
        !lookup_channel_mask(lookup, object->channel_mask))
        object->channel_mask = riff::default_mask(channels_of(settings->channel_mode));
    object->stage = lifecycle::created;
    return object;
}


BREVAK_API int32_t brevakInit(audio_object *object, out_stream *stream) {
    if (!call_may_start(object)) return BREVAK_FAILED;
    const busy_scope busy(object);
    if (stream == nullptr) {
        report(object, text(msg::null_stream));
        return BREVAK_FAILED;
    }
    const form_facts &checked = *find_form(object->output_type)->facts;
    const uint32_t channels = channels_of(object->channel_mode);
    if (checked.channel_mask && !riff::mask_fits(object->channel_mask, channels)) {
        object->callbacks.err_printf(text(msg::channel_mask), static_cast<int32_t>(object->channel_mask),
                                     static_cast<int32_t>(channels));
        return BREVAK_ERR_CHANNEL_MASK;
    }
    writer_attach_audio(object->writer, stream);

    // brevakNew let through only settings with a form and a valid quantization.
    const output_form *form = find_form(object->output_type);
    const form_facts &facts = *form->facts;
    const rate_geometry &g = geometry_at(facts, object->sample_rate);
    const frame_sizes sizes =
        sizes_of(facts, object->sample_rate, object->channel_mode, object->quantization);
    object->form = form;
    object->channels = sizes.channels;
    object->frame_ticks = g.frame_ticks;
    object->sample_bytes = static_cast<int32_t>(sizes.sample_bytes);
    object->frame_bytes = facts.framed ? static_cast<int32_t>(sizes.unit_bytes) : 0;
    object->input_frame_bytes = static_cast<int32_t>(sizes.input_bytes);
    object->group_input = static_cast<int32_t>(sizes.group_input);
    object->group_output = static_cast<int32_t>(sizes.group_output);
    object->pack = form->packer != nullptr ? form->packer(object->quantization, sizes.channels)
                                           : nullptr;

    object->frame_count = 0;
    object->pending_bytes = 0;
    object->wav_phase = 0;
    object->header_written = 0;
    object->stage = lifecycle::attached;

    // A repeated brevakInit must not lose the earlier buffer.
    if (object->sample_buffer != nullptr) {
        object->callbacks.free_fn(object->sample_buffer);
        object->sample_buffer = nullptr;
    }
    object->sample_buffer = static_cast<uint8_t *>(
        object->callbacks.malloc_fn(static_cast<uint64_t>(object->input_frame_bytes)));
    if (object->sample_buffer == nullptr) {
        report(object, text(msg::buffer_alloc));
        return BREVAK_FAILED;
    }
    return BREVAK_OK;
}

BREVAK_API int32_t brevakPutBytes(audio_object *object, const void *data, uint32_t n) {
    if (!call_may_start(object)) return BREVAK_FAILED;
    const busy_scope busy(object);
    if (object->stage != lifecycle::attached || object->sample_buffer == nullptr) {
        report(object, text(msg::not_ready));
        return BREVAK_FAILED;
    }
    return object->form->put_bytes(object, static_cast<const uint8_t *>(data), n);
}

BREVAK_API int32_t brevakDone(audio_object *object, int32_t abandon) {
    if (!call_may_start(object)) return BREVAK_FAILED;
    const busy_scope busy(object);
    if (object->stage != lifecycle::attached) {
        report(object, text(msg::not_ready));
        return BREVAK_FAILED;
    }
    if (abandon == 0 && object->pending_bytes != 0 && object->writer->error == 0 &&
        object->form->facts->framed && object->sample_buffer != nullptr)
        emit_last_frame(object);
    writer_close(object->writer);
    if (object->sample_buffer != nullptr) {
        object->callbacks.free_fn(object->sample_buffer);
        object->sample_buffer = nullptr;
    }
    object->stage = lifecycle::finished;
    // A failed output is never reported as success.
    if (object->writer->error != 0) {
        report(object, text(msg::write_previous));
        return BREVAK_FAILED;
    }
    return BREVAK_OK;
}

BREVAK_API void brevakFree(audio_object *object) {
    // From inside a callback: nothing at all; the host frees it later.
    if (object == nullptr || object->busy != 0) return;
    object->busy = 1;  // for good: the object is gone once released
    // Copied out because the callbacks live inside the object and may not be read once its
    // destructor has run. The buffer goes first for the same reason: its pointer is a member too.
    const brevak_free_fn release = object->callbacks.free_fn;
    // Without brevakDone the sample buffer would otherwise be lost.
    if (object->sample_buffer != nullptr) release(object->sample_buffer);
    object->~audio_object();
    release(object);
}

}  // extern "C"
