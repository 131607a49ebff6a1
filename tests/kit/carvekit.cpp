// carvekit.cpp - one real carving search for the tests.
#include "carvekit.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "carve/file_list.h"
#include "carve/velto_quarnelo.h"
#include "core/velto_session.h"
#include "memdisk.h"

namespace {

// The working directory of one search: made under the temporary folder, entered for the
// search, left and removed afterwards.
class PrivateDirectory {
public:
    PrivateDirectory() {
        // Made in /tmp whatever TMPDIR says: tests point TMPDIR elsewhere on purpose.
        std::string pattern = "/tmp/vtmv-carvekit-XXXXXX";
        // mkdtemp writes the final name over the X's, hence the writable buffer. If it fails,
        // path_ stays empty and the working directory is not changed.
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
        // Taken before the change of directory; afterwards it would name the new folder.
        old_ = std::filesystem::current_path().string();
        if (!path_.empty())
            std::filesystem::current_path(path_);
    }
    ~PrivateDirectory() {
        // Left first, so that the process does not stand in a folder being removed. The error_code
        // form of remove_all reports a file system error there instead of throwing out of a
        // destructor.
        std::filesystem::current_path(old_);
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    // A copy would go back to old_ and remove the folder a second time, perhaps in mid-search.
    PrivateDirectory(const PrivateDirectory &) = delete;
    PrivateDirectory &operator=(const PrivateDirectory &) = delete;

private:
    std::string path_;
    std::string old_;
};

} // namespace

std::vector<uint8_t> carvekit_random(size_t size, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> bytes(size);
    // One draw fills four bytes. For size 10 this covers bytes 0 to 7, and the loop below starts
    // at 10 & ~3 = 8 and spends one draw on each of bytes 8 and 9.
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const uint32_t v = gen();
        memcpy(&bytes[i], &v, 4);
    }
    for (size_t i = size & ~size_t(3); i < size; i++)
        bytes[i] = static_cast<uint8_t>(gen());
    return bytes;
}

std::vector<uint8_t> carvekit_image(uint64_t size, const std::vector<carvekit_piece> &pieces,
                                    carvekit_filler filler, uint32_t seed) {
    std::vector<uint8_t> image =
        filler == CARVEKIT_RANDOM ? carvekit_random(size, seed) : std::vector<uint8_t>(size, 0);
    // Pieces are written in order, so a later one wins where two overlap. One starting at or past
    // the end is skipped and one crossing it is cut: in an image of 100 bytes, 20 bytes at offset
    // 90 leave 10.
    for (const carvekit_piece &p : pieces)
        if (p.offset < size)
            memcpy(image.data() + p.offset, p.bytes.data(),
                   std::min<uint64_t>(p.bytes.size(), size - p.offset));
    return image;
}

int carvekit_format(const std::string &extension) {
    // The table ends at a null file_hint. An entry may have no extension, and comparing a string
    // with a null pointer is undefined, hence the test before it.
    for (int i = 0; list_file_enable[i].file_hint != nullptr; i++)
        if (list_file_enable[i].file_hint->extension != nullptr &&
            extension == list_file_enable[i].file_hint->extension)
            return i;
    return -1;
}

carvekit_result carvekit_search_disk(disk_t *disk, const std::vector<int> &formats,
                                     const carvekit_options &options) {
    carvekit_result out;
    memset(&out.incident, 0, sizeof(out.incident));
    out.session_file_left = false;
    if (global_vaz_velto_session == nullptr)
        global_vaz_velto_session = new_velto_session();
    velto_session_t *s = global_vaz_velto_session;
    reset_the_latter_half_of_velto_session(s);
    // The format choice of the test, restored afterwards.
    std::vector<unsigned int> saved;
    for (int i = 0; list_file_enable[i].file_hint != nullptr; i++)
        saved.push_back(list_file_enable[i].enable);
    // A -1 from carvekit_format would turn into 4294967295 here, so look the format up
    // successfully first.
    std::vector<uint32_t> numbers(formats.begin(), formats.end());
    velto_incident_t incident;
    velto_quarnelo_enable_search_extensions(numbers.data(), (uint32_t)numbers.size(), &incident);
    {
        // The block sets how long the folder lives: the session file and the report have relative
        // names and must be looked at before it closes.
        PrivateDirectory dir;
        if (options.with_report)
            std::filesystem::create_directory(".0");
        if (options.stop_before)
            set_velto_session_flags(s, VELTO_SESSION_FLAG_STOP);
        s->scanned_disk = disk;
        s->scanned_partition = const_cast<partition_t *>(options.partition);
        velto_quarnelo_search(disk, const_cast<partition_t *>(options.partition), 0);
        velto_incident_copy(&out.incident, s->velto_incident);
        out.session_file_left = std::filesystem::exists("quarnelo.ses");
        if (options.with_report) {
            // Without a report the stream does not open and the text comes out empty.
            std::ifstream in(".0/report.xml", std::ios::binary);
            out.report.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    // The tag says what result points to, so it is checked before the cast; with another tag no
    // files are returned.
    const velto_quarnelo_result_t *result =
        s->result_type == VELTO_RESULT_QUARNELO
            ? static_cast<const velto_quarnelo_result_t *>(s->result)
            : nullptr;
    if (result != nullptr) {
        for (uint32_t i = 0; i < result->result_num; i++) {
            const velto_quarnelo_meta_file_t *record = velto_quarnelo_record(result, i);
            carvekit_found f;
            f.offset = record->location.start;
            f.size = record->file_size;
            f.extension = record->extension != nullptr ? record->extension : "";
            f.name = record->filename;
            f.time = record->time;
            // Sized from the record, then cut to what was read: a record of 1000 bytes of which
            // 600 come back gives size 1000 and 600 bytes, so a test can see the short read.
            f.bytes.resize(record->file_size);
            velto_incident_t read_incident;
            const uint32_t got = recovery_quarnelo_file_to_buff(
                i, reinterpret_cast<char *>(f.bytes.data()), (uint32_t)f.bytes.size(),
                &read_incident, result);
            f.bytes.resize(got);
            out.files.push_back(std::move(f));
        }
        for (const list_part_t *e = result->list_lost_partitions; e != nullptr; e = e->next)
            out.lost_partitions.push_back(*e->part);
    }
    // Same order and end as the saving loop, so index i is the same format.
    for (size_t i = 0; i < saved.size(); i++)
        list_file_enable[i].enable = saved[i];
    // Comes after the files and partitions are copied into out, since the loops above read them
    // from the session's result.
    reset_the_latter_half_of_velto_session(s);
    // Keeps a stop asked for by stop_before from reaching the next search, which uses the same
    // session.
    velto_session_clear_flags(s);
    return out;
}

carvekit_result carvekit_search(const std::vector<uint8_t> &image, const std::vector<int> &formats,
                                const carvekit_options &options) {
    disk_t *disk = memdisk_new(image);
    carvekit_result out = carvekit_search_disk(disk, formats, options);
    // Only now: the search and the reading back of the files both need the disk, while out holds
    // its own copies.
    disk->clean(disk);
    return out;
}
