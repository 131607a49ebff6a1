// jpeg_check.cpp - the whole-file check of a guessed JPEG (carve_candidate_accepts), on
// small hostile pictures whose decode the check bounds by the bytes read, beside real
// photos. The goal: no file of a few kilobytes holds a check for more than a second.
//
// - BM_JpegCheck/grey65500: cjpeg's arithmetic grey picture of 64 x 64 even pixels, its
//   frame declaring 65,500 x 65,500 (some 130 bytes);
// - BM_JpegCheck/cmyk65500: the same of ImageMagick's CMYK picture, made arithmetic by
//   jpegtran, with a 3,000-byte comment;
// - BM_JpegCheck/thumbs: a photo whose 40 Exif segments each hold the grey picture as
//   their thumbnail;
// - BM_JpegCheck/photo, /photo-progressive: a 1,600 x 1,200 picture made by cjpeg, as
//   the measure of a real check.
// Each reports whether the check vouched and the file's size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "carve/candidate_check.h"

namespace {

std::string work_dir() {
    const std::string dir = std::filesystem::temp_directory_path() / "vtmv-bench-jpeg";
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<unsigned char> made(const std::string &command, const std::string &name) {
    const std::string dir = work_dir();
    if (std::system(("cd '" + dir + "' && " + command).c_str()) != 0)
        return {};
    std::ifstream in(dir + "/" + name, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The picture with its frame declaring width x height pixels.
std::vector<unsigned char> declaring(std::vector<unsigned char> j, const unsigned w, const unsigned h) {
    for (size_t p = 2; p + 9 < j.size();) {
        const unsigned char m = j[p + 1];
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            j[p + 5] = (unsigned char)(h >> 8), j[p + 6] = (unsigned char)h;
            j[p + 7] = (unsigned char)(w >> 8), j[p + 8] = (unsigned char)w;
            break;
        }
        p += 2 + ((size_t)j[p + 2] << 8 | j[p + 3]);
    }
    return j;
}

std::vector<unsigned char> sample(const std::string &kind) {
    const std::string flat = "convert -size 64x64 xc:gray50 ";
    const std::vector<unsigned char> grey =
        declaring(made(flat + "pgm:- | cjpeg -grayscale -arithmetic > grey.jpg", "grey.jpg"), 65500, 65500);
    if (kind == "grey65500")
        return grey;
    if (kind == "cmyk65500") {
        std::vector<unsigned char> j = declaring(
            made(flat + "-colorspace CMYK jpeg:- | jpegtran -arithmetic > cmyk.jpg", "cmyk.jpg"), 65500, 65500);
        std::vector<unsigned char> com = {0xFF, 0xFE, 3000 >> 8, 3000 & 255};
        com.resize(3002, 'x');
        j.insert(j.begin() + 2, com.begin(), com.end());
        return j;
    }
    const std::string photo = "convert -seed 1 -size 1600x1200 plasma:fractal ppm:- | cjpeg -quality 90 ";
    if (kind == "photo")
        return made(photo + "> photo.jpg", "photo.jpg");
    if (kind == "photo-progressive")
        return made(photo + "-progressive > photo-p.jpg", "photo-p.jpg");
    // thumbs: exiftool puts the grey picture in as the thumbnail; its Exif segment then
    // comes 40 times.
    {
        std::ofstream(work_dir() + "/thumb.jpg", std::ios::binary).write((const char *)grey.data(), (long)grey.size());
    }
    std::vector<unsigned char> j =
        made("convert -seed 2 -size 320x240 plasma:fractal ppm:- | cjpeg > thumbs.jpg && exiftool -q "
             "-overwrite_original '-ThumbnailImage<=thumb.jpg' -Make=TestCam thumbs.jpg",
             "thumbs.jpg");
    for (size_t p = 2; p + 4 < j.size();) {
        const size_t length = (size_t)j[p + 2] << 8 | j[p + 3];
        if (j[p + 1] == 0xE1 && memcmp(j.data() + p + 4, "Exif", 4) == 0) {
            const std::vector<unsigned char> segment(j.begin() + (long)p, j.begin() + (long)(p + 2 + length));
            for (int k = 1; k < 40; k++)
                j.insert(j.begin() + (long)p, segment.begin(), segment.end());
            break;
        }
        p += 2 + length;
    }
    return j;
}

struct memory_source {
    const std::vector<unsigned char> *bytes;
    static bool give(void *context, file_piece_sink sink, void *sink_context) {
        const std::vector<unsigned char> &b = *((memory_source *)context)->bytes;
        for (size_t at = 0; at < b.size(); at += 4096) {
            const uint32_t n = (uint32_t)std::min<size_t>(4096, b.size() - at);
            if (!sink(sink_context, (const char *)b.data() + at, n))
                return false;
        }
        return true;
    }
};

void BM_JpegCheck(benchmark::State &state, const std::string &kind) {
    const std::vector<unsigned char> jpeg = sample(kind);
    if (jpeg.empty()) {
        state.SkipWithError("the sample could not be made");
        return;
    }
    memory_source source = {&jpeg};
    bool vouched = false;
    for (auto _ : state)
        vouched = carve_candidate_accepts(nullptr, jpeg.size(), &memory_source::give, &source);
    state.counters["vouched"] = vouched ? 1 : 0;
    state.counters["bytes"] = (double)jpeg.size();
}

BENCHMARK_CAPTURE(BM_JpegCheck, grey65500, std::string("grey65500"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegCheck, cmyk65500, std::string("cmyk65500"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegCheck, thumbs, std::string("thumbs"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegCheck, photo, std::string("photo"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegCheck, photo_progressive, std::string("photo-progressive"))->Unit(benchmark::kMillisecond);

} // namespace
