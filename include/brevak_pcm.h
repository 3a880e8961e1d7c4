/* SPDX-License-Identifier: MIT */
/*
 * brevak_pcm: PCM audio output module.
 *
 * The host hands the module little-endian PCM (16-bit, or 20 and 24-bit
 * samples in 3 bytes) and an output stream; the module delivers it as DVD
 * linear-PCM frames, BDAV linear-PCM frames or a WAV stream, one unit per
 * frame, each followed by a unit-end mark.
 *
 * Calling order for one stream:
 *   brevakDefaults -> (brevakCheckFirst, brevakCheckNext...)   optional
 *   brevakNew -> brevakInit -> brevakPutBytes... -> brevakDone -> brevakFree
 *
 * Threads (the module's thread contract, stated here only): the module is
 * safe to use from many threads at once so long as the calls on each object
 * are serialised: calls on different objects may run at the same time on
 * different threads; calls on one object must not overlap (the host may
 * move an object from one thread to another between calls). The last-error
 * text and the settings enumeration are each thread's own: a thread reads
 * what its own last call left and steps through its own findings, and a
 * host that calls from one thread sees exactly what it always saw. The CPU
 * is probed once, safely from any thread; nothing else is shared. The same
 * holds for brevak_pcm.dll, also when loaded with LoadLibrary. Calls on
 * other objects from inside a callback are outside this contract.
 *
 * Callbacks: a call on an object made from inside one of that object's
 * callbacks (its stream's get_buffer, write, buffer_size and mark, its
 * "err_printf", "malloc" and "free") returns BREVAK_FAILED, leaves "P015" in
 * the last-error text without calling any callback, and changes nothing;
 * brevakFree does nothing at all then. The outer call goes on as if it had
 * not happened. To cancel from inside write, return a count other than the
 * one given: the output then fails ("P003", then "P002"), and the host calls
 * brevakDone (abandon nonzero) and brevakFree once the module has returned.
 *
 * Errors: no call throws or aborts. A failure is a result code plus a
 * numbered message "Pnnn:text" sent to a reporter (the host's "err_printf",
 * or the module's own, which keeps it for brevakGetLastErrString).
 */
#ifndef BREVAK_PCM_H
#define BREVAK_PCM_H

#include <stdint.h>

#include "brevak_pcm_version.h"

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(BREVAK_PCM_STATIC)
#    define BREVAK_API
#  elif defined(BREVAK_PCM_BUILDING)
#    define BREVAK_API __declspec(dllexport)
#  else
#    define BREVAK_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define BREVAK_API __attribute__((visibility("default")))
#else
#  define BREVAK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Constants                                                                */
/* ------------------------------------------------------------------------ */

/* Output types, the values of brevak_settings.output_type. */
#define OUTPUT_DVD 0u  /* DVD linear PCM: parameter header, then frames      */
#define OUTPUT_BDAV 1u /* BDAV linear PCM: parameter header, then frames     */
#define OUTPUT_WAV 2u  /* RIFF/WAVE header, then the PCM unchanged           */
#define OUTPUT_WAV_EXTENSIBLE 3u /* WAVE_FORMAT_EXTENSIBLE WAV with a channel mask;
                                    RF64 when it passes 4 GiB                */
#define OUTPUT_WAVE64 4u         /* Sony Wave64 with the same format and mask */

/* The largest unit of any settings: host buffers of this size (see
 * out_stream.buffer_size) take every output. */
#define BREVAK_MAX_UNIT_BYTES 23040u

/* brevak_settings.sample_count when the length is not known in advance:
 * the WAV forms announce "read to the end" and the host may patch the
 * sizes once it knows them. */
#define BREVAK_SAMPLE_COUNT_UNKNOWN 0xFFFFFFFFu

/* Mark codes passed to out_stream.mark. */
#define MARK_UNIT_END 0x000F0002u /* info is a unit_info, info_size 16      */
#define MARK_CODE 0xFFF00000u     /* part of the writer's contract; no
                                     output form sends it today            */

/* Result codes (int32_t). */
#define BREVAK_OK 0                     /* success, or nothing (more) to report */
#define BREVAK_FAILED 2                 /* missing record/object, memory, output */
#define BREVAK_ERR_VCD 0x200            /* PCM audio asked for a VCD stream      */
#define BREVAK_ERR_SVCD 0x1000          /* PCM audio asked for an SVCD stream    */
#define BREVAK_ERR_SAMPLE_RATE 0x100000 /* rate not 48000, 96000 or 192000      */
#define BREVAK_ERR_CHANNELS 0x100001    /* channel_mode not 0 to 7 or 9, or a
                                           mode BDAV does not take (2, 4, 6)  */
#define BREVAK_ERR_MUTE 0x100002        /* mute above 1                          */
#define BREVAK_ERR_QUANTIZATION 0x100003 /* quantization above 2, or 1 for plain WAV */
#define BREVAK_ERR_EMPHASIS 0x100004    /* emphasis above 1, or on off 48000 Hz  */
#define BREVAK_ERR_OUTPUT_TYPE 0x100006 /* output_type above 4                   */
#define BREVAK_ERR_CHANNEL_MASK 0x100007 /* "channel_mask" above bit 17, or not one
                                            bit per channel (types 3 and 4)   */
/* brevakNew refuses settings whose check result is this or more. */
#define BREVAK_REFUSE_THRESHOLD 0x20000

/* Stream types for the checks; every other value imposes nothing. */
#define BREVAK_STREAM_VCD 1
#define BREVAK_STREAM_SVCD 3

/* ------------------------------------------------------------------------ */
/* Records                                                                  */
/* ------------------------------------------------------------------------ */

/* The host's audio settings: 32 bytes, native byte order, owned by the host.
 * The module copies what it needs in brevakNew and keeps no reference. */
typedef struct brevak_settings {
    uint32_t channel_mode;  /* 0 to 7: 1 to 8 channels (the count minus one,
                               as the LPCM header carries it); 9: stereo,
                               differing from 1 in the LPCM header only.
                               DVD and WAV take every one of them; BDAV
                               takes 0, 1, 3, 5, 7 and 9 (a Blu-ray stream
                               has an even number of channels: the host
                               pads odd layouts and orders the channels).
                               Channels are interleaved in the host's order */
    uint32_t reserved;      /* never read by the module                    */
    uint32_t emphasis;      /* 0 off, 1 on (48000 Hz only)                 */
    uint32_t mute;          /* 0 or 1                                      */
    uint32_t quantization;  /* 0: 16-bit samples, 2 bytes each; 1: 20-bit
                               and 2: 24-bit, 3 bytes each (the 20-bit
                               sample's low 4 bits are not carried). WAV
                               takes 0 and 2; the extensible WAV and Wave64
                               take all three (20 bits in 24-bit containers,
                               the low 4 bits zero). DVD: 20/24-bit samples go
                               in groups of four consecutive values of the
                               interleaved stream (two for mono), the high
                               16 bits of each big-endian, then the low
                               bits; BDAV: big-endian in 3 bytes             */
    uint32_t dynamic_range; /* any; its low byte goes into the LPCM header */
    uint32_t output_type;   /* OUTPUT_DVD, OUTPUT_BDAV, OUTPUT_WAV,
                               OUTPUT_WAV_EXTENSIBLE or OUTPUT_WAVE64     */
    uint32_t sample_count;  /* sample frames to come; sizes the WAV headers;
                               BREVAK_SAMPLE_COUNT_UNKNOWN: not known in
                               advance                                    */
} brevak_settings;

/* Info record of a MARK_UNIT_END mark: 16 bytes. Valid only during mark. */
typedef struct unit_info {
    uint32_t size;        /* the unit's size in bytes, as the module reports it */
    uint8_t reserved[4];  /* always zero                                         */
    int64_t time;         /* the unit's time stamp; -1 for the LPCM header       */
} unit_info;

/* The host's output stream. The host creates and owns it (it may embed it
 * as the first member of a larger record); it must stay alive from
 * brevakInit until brevakDone returns. The module calls only get_buffer,
 * write, buffer_size and mark, always with the stream itself first. */
typedef struct out_stream out_stream;
struct out_stream {
    void *host_slot1; /* the host's own; never touched */
    /* Lend a writable buffer of at least size bytes, valid until the next
     * write; null when there is none (the module then stops storing). */
    uint8_t *(*get_buffer)(out_stream *stream, uint32_t size);
    /* The first count bytes of the last lent buffer are final. Return count
     * on success; any other value is taken as a failed output (the way to
     * cancel from here; see "Callbacks" above). */
    int32_t (*write)(out_stream *stream, int32_t count);
    void *host_slot4; /* the host's own; never touched */
    /* Size of the buffers to lend; constant while the module is attached.
     * It must be at least one unit: 1024 bytes for WAV, the frame size
     * for LPCM, at most BREVAK_MAX_UNIT_BYTES in every case. Smaller
     * buffers fail the output. */
    uint32_t (*buffer_size)(out_stream *stream);
    /* A mark at byte position of the current buffer. For MARK_UNIT_END,
     * info points to a unit_info and info_size is 16. */
    void (*mark)(out_stream *stream, int32_t position, uint32_t code, void *info,
                 uint8_t info_size);
};

/* ------------------------------------------------------------------------ */
/* Host callbacks, looked up by name                                        */
/* ------------------------------------------------------------------------ */

/* Generic function pointer handed back by a callback_lookup. */
typedef void (*brevak_function)(void);

/* Returns the host's function for a NUL-terminated name, or null to take the
 * module's default. Names asked: "malloc", "free", "err_printf",
 * "prg_printf", "wrn_printf", "inf_printf". */
typedef brevak_function (*callback_lookup)(const char *name);

/* "malloc": a block of at least size bytes, or null. Default: malloc. */
typedef void *(*brevak_malloc_fn)(uint64_t size);
/* "free": releases a block from the matching "malloc". Default: free.
 * A host answers "malloc" and "free" both or neither. */
typedef void (*brevak_free_fn)(void *block);
/* "err_printf", "wrn_printf", "inf_printf": printf-like reporters. The
 * module passes at most three int32_t values after the format. Only
 * "err_printf" is ever called; its default keeps the text for
 * brevakGetLastErrString. */
typedef void (*brevak_printf_fn)(const char *format, ...);
/* "prg_printf": progress reporter, looked up and kept, never called. */
typedef void (*brevak_prg_printf_fn)(void *context, const char *format, ...);
/* "channel_mask": the WAVE_FORMAT_EXTENSIBLE channel mask of the host's PCM,
 * asked only for OUTPUT_WAV_EXTENSIBLE and OUTPUT_WAVE64 (by brevakNew, after
 * the other six, and by brevakCheckFirst, after "err_printf") and called once
 * each time. Bits 0 to 17, one per channel in the order the channels come;
 * 0 means "no positions". A host that answers null gets the default for the
 * count: 1 0x4, 2 0x3, 3 0x7, 4 0x33, 5 0x37, 6 0x3F, 7 0x70F, 8 0x63F. */
typedef uint32_t (*brevak_channel_mask_fn)(void);

/* Opaque encoder instance. */
typedef struct audio_object audio_object;

/* ------------------------------------------------------------------------ */
/* Settings and diagnostics                                                 */
/* ------------------------------------------------------------------------ */

/* Fills every field but sample_count with its default: stereo, DVD output,
 * dynamic_range 128, reserved 4, the rest 0. Returns BREVAK_OK, or
 * BREVAK_FAILED (and writes nothing) for a null pointer. */
BREVAK_API int32_t brevakDefaults(brevak_settings *settings);

/* Validates settings (read only) for a stream type and a sample rate and
 * reports the first problem into the last-error text. Returns BREVAK_OK, the
 * problem's BREVAK_ERR_* code, or BREVAK_FAILED for a null record. */
BREVAK_API int32_t brevakCheckSettings(const brevak_settings *settings, int32_t stream_type,
                                       uint32_t sample_rate);

/* Starts an enumeration of all problems: reports the first one through the
 * host's "err_printf" (asked of lookup, which may be null) or else into the
 * last-error text, and returns its code; BREVAK_OK when there is none,
 * BREVAK_FAILED for a null record. */
BREVAK_API int32_t brevakCheckFirst(callback_lookup lookup, const brevak_settings *settings,
                                    int32_t stream_type, uint32_t sample_rate);

/* Reports the next problem of the enumeration, with the same reporter, and
 * returns its code; BREVAK_OK once every problem has been reported.
 * Pass the same arguments as to brevakCheckFirst. */
BREVAK_API int32_t brevakCheckNext(const brevak_settings *settings, int32_t stream_type,
                                   uint32_t sample_rate);

/* The last message the calling thread's calls formatted with the module's
 * own reporter since its last call that emptied it (brevakInit,
 * brevakPutBytes, brevakDone and the checks do), or "". Never null; for a
 * thread, always the same module-owned pointer (valid while the thread
 * lives); at most 255 characters. */
BREVAK_API const char *brevakGetLastErrString(void);

/* ------------------------------------------------------------------------ */
/* The audio object                                                         */
/* ------------------------------------------------------------------------ */

/* Validates settings (as brevakCheckSettings with stream type 0), allocates
 * an object with the host's "malloc", looks up the six callbacks and copies
 * the settings. unused1 and unused2 are never read. Returns the object, or
 * null with the reason in the last-error text (a settings problem, a null
 * record, or "P000" when the allocation failed). */
BREVAK_API audio_object *brevakNew(callback_lookup lookup, const brevak_settings *settings,
                                   void *unused1, void *unused2, uint32_t sample_rate);

/* Attaches the object to the host's stream (asks buffer_size, get_buffer,
 * buffer_size) and allocates one frame's sample buffer with the object's
 * "malloc". Returns BREVAK_OK, or BREVAK_FAILED when the allocation failed
 * ("P001") or object or stream is null. A stream that lends no first buffer
 * is not reported here; brevakPutBytes and brevakDone report it. Calling it
 * again releases the earlier sample buffer and attaches afresh. */
BREVAK_API int32_t brevakInit(audio_object *object, out_stream *stream);

/* Takes n bytes of little-endian PCM, interleaved, of the settings'
 * quantization (2 bytes a sample for 16 bits, 3 for 20 and 24), in blocks of
 * any size, also splitting a sample (read during the call only, never
 * written; may be null when n is 0). Every whole frame reaches the stream at
 * once; the rest waits for the next call.
 * Returns BREVAK_OK, or BREVAK_FAILED when the output has failed ("P002",
 * "P003") or the object is not ready. After a failure the output stays
 * incomplete; the object does not recover. */
BREVAK_API int32_t brevakPutBytes(audio_object *object, const void *data, uint32_t n);

/* Finishes the output: unless abandon is nonzero, the unfinished LPCM frame
 * (a partial last sample completed with zero bytes) is padded with zeros and
 * sent; the writer lets go of the stream and the
 * sample buffer is released. Returns BREVAK_OK, or BREVAK_FAILED when any
 * output of the object failed ("P002") or the call is out of order. */
BREVAK_API int32_t brevakDone(audio_object *object, int32_t abandon);

/* Releases the object (and a sample buffer that brevakDone did not release)
 * with the object's "free". Null is ignored. The object is gone afterwards. */
BREVAK_API void brevakFree(audio_object *object);

#ifdef __cplusplus
}
#endif

#endif /* BREVAK_PCM_H */
