/* SPDX-License-Identifier: MIT */
/* The public header from a plain C99 host: record layouts, constants, and
 * one short DVD session through the interface. Also compiled as C++. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "brevak_pcm.h"

/* Plays a small C host against the public header: record layouts are checked while compiling, then
   main tries the settings calls and sends one stream into memory. The module reaches the host only
   through the callbacks set in memory_stream, which lend it a buffer, append what it left there to
   output and count the unit-end marks. main compares these totals once the object is freed, and
   the first EXPECT that fails ends the program with status 1. A false LAYOUT condition gives an
   array type of size -1, which does not compile. */
#define LAYOUT(name, cond) typedef char layout_##name[(cond) ? 1 : -1]

LAYOUT(settings_size, sizeof(brevak_settings) == 32);
LAYOUT(settings_order, offsetof(brevak_settings, channel_mode) == 0 &&
                           offsetof(brevak_settings, emphasis) == 8 &&
                           offsetof(brevak_settings, dynamic_range) == 20 &&
                           offsetof(brevak_settings, output_type) == 24 &&
                           offsetof(brevak_settings, sample_count) == 28);
LAYOUT(unit_info_size, sizeof(unit_info) == 16 && offsetof(unit_info, time) == 8);
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
/* These offsets hold only with 8-byte pointers, hence the guard. The slots at 0x00 and 0x18 are
   not named here, and main leaves them zero. */
LAYOUT(stream_slots, sizeof(out_stream) == 48 && offsetof(out_stream, get_buffer) == 0x08 &&
                         offsetof(out_stream, write) == 0x10 &&
                         offsetof(out_stream, buffer_size) == 0x20 &&
                         offsetof(out_stream, mark) == 0x28);
#endif

struct memory_stream {
    out_stream base; /* first: the module's pointer is the host's record */
    uint8_t buffer[1024];
    uint8_t output[4096];
    size_t length;
    int units;
    int64_t last_time;
};

static uint8_t *get_buffer(out_stream *s, uint32_t size) {
    struct memory_stream *m = (struct memory_stream *)(void *)s;
    return size <= sizeof m->buffer ? m->buffer : NULL;
}

static int32_t write_bytes(out_stream *s, int32_t count) {
    struct memory_stream *m = (struct memory_stream *)(void *)s;
    /* The sign is tested before the cast: -1 as a size_t is the largest value, and added to a
       length of 4 it would wrap to 3 and pass the size test. */
    if (count < 0 || m->length + (size_t)count > sizeof m->output) return -1;
    memcpy(m->output + m->length, m->buffer, (size_t)count);
    m->length += (size_t)count;
    return count;
}

static uint32_t buffer_size(out_stream *s) {
    (void)s;
    return 1024;
}

static void mark(out_stream *s, int32_t position, uint32_t code, void *info, uint8_t info_size) {
    struct memory_stream *m = (struct memory_stream *)(void *)s;
    (void)position;
    /* Other marks are ignored. The header ends with this mark too, so units counts it along with
       the frames. */
    if (code == MARK_UNIT_END && info_size == sizeof(unit_info)) {
        m->units++;
        m->last_time = ((const unit_info *)info)->time;
    }
}

#define EXPECT(cond)                                                 \
    do {                                                             \
        if (!(cond)) {                                               \
            fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #cond); \
            return 1;                                                \
        }                                                            \
    } while (0)

int main(void) {
    static struct memory_stream stream;
    brevak_settings settings;
    audio_object *audio;
    uint8_t pcm[700];
    size_t i;

    EXPECT(brevakDefaults(&settings) == BREVAK_OK);
    EXPECT(brevakCheckSettings(&settings, 0, 48000) == BREVAK_OK);
    EXPECT(brevakCheckFirst(NULL, &settings, BREVAK_STREAM_VCD, 48000) == BREVAK_ERR_VCD);
    EXPECT(strncmp(brevakGetLastErrString(), "P004:", 5) == 0);
    /* Continues the enumeration that brevakCheckFirst began; VCD was the only finding, so this
       call ends it. */
    EXPECT(brevakCheckNext(&settings, BREVAK_STREAM_VCD, 48000) == BREVAK_OK);

    memset(&stream, 0, sizeof stream);
    stream.base.get_buffer = get_buffer;
    stream.base.write = write_bytes;
    stream.base.buffer_size = buffer_size;
    stream.base.mark = mark;

    audio = brevakNew(NULL, &settings, NULL, NULL, 48000);
    EXPECT(audio != NULL);
    EXPECT(brevakInit(audio, &stream.base) == BREVAK_OK);
    for (i = 0; i < sizeof pcm; i++) pcm[i] = (uint8_t)i;
    EXPECT(brevakPutBytes(audio, pcm, sizeof pcm) == BREVAK_OK);
    EXPECT(brevakDone(audio, 0) == BREVAK_OK);
    brevakFree(audio);

    /* header, two whole frames and the padded third */
    EXPECT(stream.units == 4);
    /* 700 bytes are two frames of 320 and 60 left over. The third frame still leaves at full
       length, so the total is 4 + 960 = 964. */
    EXPECT(stream.length == 4 + 3 * 320);
    EXPECT(memcmp(stream.output, "\x43\x50\x04\x80", 4) == 0);
    /* The input starts 0, 1; each pair leaves exchanged, so 1 comes first after the 4 header
       bytes. */
    EXPECT(stream.output[4] == 1 && stream.output[5] == 0);
    /* The first frame has time 0, so the third has 90000. */
    EXPECT(stream.last_time == 2 * 45000);
    puts("C host: ok");
    return 0;
}
