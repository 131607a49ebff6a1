// The machine the engine sees: the devices of the description named by VTMV_MACHINE, or
// the machine's own block devices.
#include "platform_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <mutex>
#include <set>
#include <sys/sysmacros.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

namespace vtmv_platform {
namespace {

// Finds out which disks and volumes exist and turns device names into Device records. A JSON
// description, when one is named, is checked strictly and cached; otherwise /sys/block is scanned
// anew on each request. Both sources fill the same Machine, in which a disk's place in the list is
// its number and a volume is a copy of its disk's record with a window added. The last part
// follows a path down through mounts, partitions, stacked devices and loop files, to tell whether
// it lies on a disk that is being read.
constexpr unsigned max_disks = 64;

// Result of either source. When ok is false, error says why and both lists are empty, so a
// half-read description is never used.
struct Machine {
    bool ok = true;
    std::string error;
    std::vector<Device> disks;
    std::vector<Device> volumes;
};

// Carries a message from the checking helpers up to load_description, which catches it; it does
// not leave that function. It is not a std::exception, hence the two handlers there.
struct Fault {
    std::string text;
};

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

// Size in bytes of an image file or block device; throws Fault.
uint64_t backing_size(const std::string &path, const std::string &what, bool &image) {
    // stat follows links, so a link to an image or a device is judged by what it points at. The
    // kind found is passed back through image.
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        throw Fault{what + ": " + path + ": " + std::strerror(errno)};
    if (S_ISREG(st.st_mode)) {
        image = true;
        return (uint64_t)st.st_size;
    }
    if (!S_ISBLK(st.st_mode))
        throw Fault{what + ": " + path + " is neither a file nor a block device"};
    image = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Fault{what + ": " + path + ": " + std::strerror(errno)};
    uint64_t size = 0;
    int r = ioctl(fd, BLKGETSIZE64, &size);
    // Saved before close, which may overwrite errno.
    int e = errno;
    close(fd);
    if (r != 0)
        throw Fault{what + ": " + path + ": " + std::strerror(e)};
    return size;
}

// A missing member and an explicit null both give no value; a member of another type is an error.
std::optional<std::string> optional_text(const Json::Value &v, const char *key,
                                         const std::string &where) {
    if (!v.isMember(key) || v[key].isNull())
        return std::nullopt;
    if (!v[key].isString())
        throw Fault{where + "." + key + " is not a text"};
    return v[key].asString();
}

// Refuses a missing member, a text, a fraction and a negative number. The value must be an object,
// which callers check first.
uint64_t whole_number(const Json::Value &v, const char *key, const std::string &where) {
    if (!v.isMember(key))
        throw Fault{where + "." + key + " is missing"};
    const Json::Value &n = v[key];
    if (!n.isIntegral() || !n.isUInt64())
        throw Fault{where + "." + key + " is not a whole number of 0 or more"};
    return n.asUInt64();
}

// Refuses unknown names, so a misspelt optional member such as "sectorsize" is reported instead of
// being silently left out.
void only_members(const Json::Value &v, std::initializer_list<const char *> allowed,
                  const std::string &where) {
    for (const auto &name : v.getMemberNames())
        if (std::none_of(allowed.begin(), allowed.end(),
                         [&](const char *a) { return name == a; }))
            throw Fault{where + ": unknown member " + quoted(name)};
}

// Reads and checks the whole description. The first problem ends the load with a message naming
// the file and the member at fault; the function reports it in the result and does not throw it.
Machine load_description(const std::string &file) {
    Machine m;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw Fault{std::string("cannot be read: ") + std::strerror(errno)};
        Json::CharReaderBuilder builder;
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        Json::Value root;
        std::string errs;
        if (!Json::parseFromStream(builder, in, &root, &errs)) {
            // The parser's message can end in line breaks or blanks, which would spoil the
            // one-line error.
            while (!errs.empty() && (errs.back() == '\n' || errs.back() == ' '))
                errs.pop_back();
            throw Fault{"not valid JSON: " + errs};
        }
        if (!root.isObject())
            throw Fault{"the description is not a JSON object"};
        only_members(root, {"disks", "volumes"}, "the description");
        if (!root.isMember("disks") || !root["disks"].isArray())
            throw Fault{"\"disks\" is missing or not a list"};
        const Json::Value &disks = root["disks"];
        if (disks.size() > max_disks)
            throw Fault{"more than 64 disks"};

        // Relative image paths are taken from the description's folder, not the current directory.
        // "/a/b/m.json" gives "/a/b", "/m.json" gives "/", and a bare "m.json" keeps ".".
        std::string folder = ".";
        auto slash = file.rfind('/');
        if (slash != std::string::npos)
            folder = slash == 0 ? "/" : file.substr(0, slash);

        // Runs parallel to m.disks, so sizes[n] belongs to disk n; the volume checks below need
        // it.
        std::vector<uint64_t> sizes;
        for (Json::ArrayIndex i = 0; i < disks.size(); ++i) {
            const std::string where = "disks[" + std::to_string(i) + "]";
            const Json::Value &d = disks[i];
            if (!d.isObject())
                throw Fault{where + " is not an object"};
            only_members(d, {"path", "sectorSize", "model", "serial", "firmware"}, where);
            if (!d.isMember("path") || !d["path"].isString() || d["path"].asString().empty())
                throw Fault{where + ".path is missing or not a text"};
            Device dev;
            std::string path = d["path"].asString();
            dev.path = path[0] == '/' ? path : folder + "/" + path;
            if (d.isMember("sectorSize")) {
                uint64_t s = whole_number(d, "sectorSize", where);
                // A power of two has a single bit set, so s & (s - 1) is 0: 4096 & 4095 is 0,
                // while 3000 & 2999 is not.
                if (s < 512 || s > 65536 || (s & (s - 1)) != 0)
                    throw Fault{where + ".sectorSize " + std::to_string(s) +
                                " is not a power of two from 512 to 65536"};
                dev.sector_size = (uint32_t)s;
            }
            dev.model = optional_text(d, "model", where);
            dev.serial = optional_text(d, "serial", where);
            dev.firmware = optional_text(d, "firmware", where);
            dev.disk_number = i;
            // Also fills in dev.image, so it has to come before the record is copied into the
            // list.
            sizes.push_back(backing_size(dev.path, where + ".path", dev.image));
            m.disks.push_back(dev);
        }

        if (root.isMember("volumes")) {
            const Json::Value &volumes = root["volumes"];
            if (!volumes.isArray())
                throw Fault{"\"volumes\" is not a list"};
            // Counts the volumes seen so far on each disk, to number them.
            std::vector<uint32_t> per_disk(m.disks.size(), 0);
            for (Json::ArrayIndex i = 0; i < volumes.size(); ++i) {
                const std::string where = "volumes[" + std::to_string(i) + "]";
                const Json::Value &v = volumes[i];
                if (!v.isObject())
                    throw Fault{where + " is not an object"};
                only_members(v, {"letter", "disk", "offset", "length"}, where);
                if (!v.isMember("letter") || !v["letter"].isString() ||
                    v["letter"].asString().size() != 1)
                    throw Fault{where + ".letter is missing or not one letter"};
                // Made upper case before the range and duplicate checks, so "d" and "D" count as
                // the same letter.
                char letter = (char)std::toupper((unsigned char)v["letter"].asString()[0]);
                if (letter < 'C' || letter > 'Z')
                    throw Fault{where + ".letter " + quoted(v["letter"].asString()) +
                                " is not a letter from C to Z"};
                for (const auto &other : m.volumes)
                    if (other.letter == letter)
                        throw Fault{where + ".letter " + std::string(1, letter) +
                                    " is given twice"};
                uint64_t disk = whole_number(v, "disk", where);
                if (disk >= m.disks.size())
                    throw Fault{where + ".disk " + std::to_string(disk) + " names no disk"};
                // Starts from a copy of the disk, so the volume carries the same path, sector
                // size, texts and disk number. The check above guarantees that the index is in
                // range.
                Device vol = m.disks[disk];
                vol.is_volume = true;
                vol.letter = letter;
                vol.offset = whole_number(v, "offset", where);
                vol.length = whole_number(v, "length", where);
                if (vol.length == 0)
                    throw Fault{where + ".length is 0"};
                // Reads on a volume handle are checked for alignment relative to the volume;
                // aligned bounds make them aligned on the disk as well.
                if (vol.offset % vol.sector_size || vol.length % vol.sector_size)
                    throw Fault{where + ": offset and length must be multiples of the disk's "
                                        "sector size " + std::to_string(vol.sector_size)};
                // Written as a subtraction because offset + length could wrap around. On a disk of
                // 1048576 bytes, offset 1048064 leaves 512, so a length of 1024 is refused; the
                // first test keeps the subtraction from going below 0.
                if (vol.offset > sizes[disk] || vol.length > sizes[disk] - vol.offset)
                    throw Fault{where + " runs past the end of disk " + std::to_string(disk) +
                                " (" + std::to_string(sizes[disk]) + " bytes)"};
                // Numbers start at 1 on each disk and follow the order of the list: volumes on
                // disks 0, 1, 0 become partitions 1, 1 and 2.
                vol.partition_number = ++per_disk[disk];
                m.volumes.push_back(vol);
            }
        }
    } catch (const Fault &f) {
        // Drops the disks and volumes gathered before the failure.
        m = Machine();
        m.ok = false;
        m.error = "machine description " + file + ": " + f.text;
    } catch (const std::exception &e) {
        m = Machine();
        m.ok = false;
        m.error = "machine description " + file + ": " + e.what();
    }
    return m;
}

// ---- the machine's own block devices ------------------------------------------------

std::optional<std::string> sysfs_text(const std::string &path) {
    // Reads a small attribute file and trims blanks and control bytes at both ends, so a padded
    // "ATA     " with a line break becomes "ATA". A file that is missing or blank gives no value,
    // so callers need only one test.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    auto is_blank = [](unsigned char c) { return c <= ' '; };
    while (!s.empty() && is_blank((unsigned char)s.back()))
        s.pop_back();
    size_t start = 0;
    while (start < s.size() && is_blank((unsigned char)s[start]))
        ++start;
    s.erase(0, start);
    if (s.empty())
        return std::nullopt;
    return s;
}

// The order of names is the order of preference; a blank file is passed over like a missing one.
std::optional<std::string> first_text(const std::string &dir,
                                      std::initializer_list<const char *> names) {
    for (const char *n : names)
        if (auto t = sysfs_text(dir + "/" + n))
            return t;
    return std::nullopt;
}

// The unit serial number page of a SCSI device: 4 header bytes, then the text.
std::optional<std::string> vpd_serial(const std::string &dir) {
    std::ifstream in(dir + "/device/vpd_pg80", std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() <= 4)
        return std::nullopt;
    std::string s;
    // Stops at the first NUL, so padding behind the text is left out.
    for (size_t i = 4; i < bytes.size() && bytes[i] != '\0'; ++i)
        s += bytes[i];
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    size_t start = s.find_first_not_of(' ');
    if (start == std::string::npos)
        return std::nullopt;
    return s.substr(start);
}

// readdir gives no fixed order, so names are sorted to keep numbering steady between scans. Dot
// entries are left out, and a folder that cannot be opened gives an empty list, which callers
// treat as nothing there.
std::vector<std::string> sorted_entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Builds the machine from sysfs without opening any device. Disk numbers follow the byte order of
// the names, so "nvme0n1" comes before "sda" and "sdaa" before "sdb".
Machine scan_block_devices() {
    Machine m;
    const std::string root = "/sys/block";
    for (const auto &name : sorted_entries(root)) {
        if (m.disks.size() >= max_disks)
            break;
        // Memory-backed disks are skipped before numbering, so they use up no disk number.
        if (name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0)
            continue;
        const std::string dir = root + "/" + name;
        if (name.rfind("loop", 0) == 0) {
            struct stat st;
            if (stat((dir + "/loop/backing_file").c_str(), &st) != 0)
                continue; // not attached
        }
        Device disk;
        disk.path = "/dev/" + name;
        if (auto s = sysfs_text(dir + "/queue/logical_block_size")) {
            unsigned long v = std::strtoul(s->c_str(), nullptr, 10);
            // An unreadable or out-of-range value leaves the sector size that Device starts with.
            if (v >= 512 && v <= 65536)
                disk.sector_size = (uint32_t)v;
        }
        disk.vendor = sysfs_text(dir + "/device/vendor");
        if (disk.vendor && (*disk.vendor == "ATA"))
            disk.vendor.reset(); // the SCSI layer's stand-in, not the maker
        disk.model = sysfs_text(dir + "/device/model");
        disk.serial = first_text(dir, {"device/serial", "serial"});
        // The serial page is only a fallback for when neither plain serial file has a text.
        if (!disk.serial)
            disk.serial = vpd_serial(dir);
        disk.firmware = first_text(dir, {"device/firmware_rev", "device/rev"});
        disk.removable = sysfs_text(dir + "/removable").value_or("0") == "1";
        // The list's length before this disk is added is the index it will get, which is how
        // find_device looks it up. It has to be set before volumes copy the record.
        disk.disk_number = (uint32_t)m.disks.size();

        struct Part {
            unsigned long number;
            uint64_t start, size;
        };
        std::vector<Part> parts;
        for (const auto &sub : sorted_entries(dir)) {
            const std::string pdir = dir + "/" + sub;
            // Among the entries of a disk's folder, only partitions have a "partition" file, so
            // its absence filters out the rest.
            auto number = sysfs_text(pdir + "/partition");
            if (!number)
                continue;
            auto start = sysfs_text(pdir + "/start");
            auto size = sysfs_text(pdir + "/size");
            if (!start || !size)
                continue;
            // sysfs gives start and size in units of 512 bytes whatever the disk's sector size. A
            // start of 2048 is byte 1048576 even on a disk with 4096-byte sectors.
            parts.push_back({std::strtoul(number->c_str(), nullptr, 10),
                             std::strtoull(start->c_str(), nullptr, 10) * 512,
                             std::strtoull(size->c_str(), nullptr, 10) * 512});
        }
        // Name order would put "sda10" before "sda2"; sorting by number hands out letters in
        // partition order.
        std::sort(parts.begin(), parts.end(),
                  [](const Part &a, const Part &b) { return a.number < b.number; });
        for (const auto &p : parts) {
            // C to Z gives 24 letters. Skipped partitions use up no letter, and a disk is still
            // listed when letters have run out.
            if (m.volumes.size() >= 24 || p.size == 0)
                continue;
            Device vol = disk;
            vol.is_volume = true;
            // Letters run on across disks: the first volume kept is C, the second D, wherever they
            // lie.
            vol.letter = (char)('C' + m.volumes.size());
            vol.offset = p.start;
            vol.length = p.size;
            vol.partition_number = (uint32_t)p.number;
            m.volumes.push_back(vol);
        }
        m.disks.push_back(disk);
    }
    return m;
}

// ---- cache ---------------------------------------------------------------------------

std::mutex machine_mutex;
// A failed load is cached like a good one, so a faulty description is not parsed again on every
// lookup.
bool cached = false;
std::string cached_file;
Machine cached_machine;

// An unset variable and an empty one both come out as an empty text, which means the real block
// devices are used.
std::string description_file() {
    const char *env = std::getenv("VTMV_MACHINE");
    return env ? std::string(env) : std::string();
}

// The current machine (copied under the lock).
Machine current_machine(bool reload) {
    // Without a description nothing is cached and no lock is taken: every call scans again, and
    // reload makes no difference. With one, the file is read again on reload or when the variable
    // names another file; an edit to the same file is not noticed otherwise.
    const std::string file = description_file();
    if (file.empty())
        return scan_block_devices();
    std::lock_guard<std::mutex> lock(machine_mutex);
    if (reload || !cached || cached_file != file) {
        cached_machine = load_description(file);
        cached_file = file;
        cached = true;
    }
    return cached_machine;
}

// Compares without regard to case; the length test first keeps the loop inside both texts.
bool same_text(const std::string &a, const char *b) {
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
            return false;
    return true;
}

} // namespace

// Accepts "\\.\" followed by a letter and colon, or by PhysicalDrive and a number, with either
// slash. The error is set at the start and holds for every failure, so look at it only when no
// device is returned.
std::optional<Device> find_device(const std::string &name, DWORD &error) {
    error = ERROR_FILE_NOT_FOUND;
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    if (name.size() < 5 || !sep(name[0]) || !sep(name[1]) || name[2] != '.' || !sep(name[3]))
        return std::nullopt;
    const std::string rest = name.substr(4);
    const Machine m = current_machine(false);
    // A faulty description looks like a missing device here; its message is available from
    // vtmv_machine_check.
    if (!m.ok)
        return std::nullopt;
    if (rest.size() == 2 && rest[1] == ':' && std::isalpha((unsigned char)rest[0])) {
        const char letter = (char)std::toupper((unsigned char)rest[0]);
        for (const auto &v : m.volumes)
            if (v.letter == letter)
                return v;
        return std::nullopt;
    }
    const char *prefix = "PhysicalDrive";
    const size_t plen = std::strlen(prefix);
    if (rest.size() <= plen || !same_text(rest.substr(0, plen), prefix))
        return std::nullopt;
    const std::string digits = rest.substr(plen);
    // Takes one or two digits without a leading zero, so each disk has one spelling:
    // "PhysicalDrive7" is accepted, "PhysicalDrive07" is not. Two digits are enough for the limit
    // of 64 disks, and stoul below cannot overflow or throw.
    if (digits.size() > 2 || !std::all_of(digits.begin(), digits.end(), ::isdigit) ||
        (digits.size() > 1 && digits[0] == '0'))
        return std::nullopt;
    const unsigned n = (unsigned)std::stoul(digits);
    if (n < m.disks.size())
        return m.disks[n];
    return std::nullopt;
}

} // namespace vtmv_platform

// Forces the description to be read again, so later lookups use what was checked here. Without a
// description there is nothing to check and the answer is true.
bool vtmv_machine_check(std::string &error) {
    error.clear();
    if (vtmv_platform::description_file().empty())
        return true;
    auto m = vtmv_platform::current_machine(true);
    if (!m.ok)
        error = m.error;
    return m.ok;
}

// ---- the disks a path lies on ------------------------------------------------------------

namespace vtmv_platform {
namespace {

// A mount table field with its octal escapes ("\040" for a blank) undone.
std::string mount_field(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // An escape needs a backslash and three digits; anything else is copied as it stands.
        // "\040" is octal 40, which is 32, the blank.
        if (text[i] == '\\' && i + 3 < text.size() + 0 && std::isdigit((unsigned char)text[i + 1]) &&
            std::isdigit((unsigned char)text[i + 2]) && std::isdigit((unsigned char)text[i + 3])) {
            out += (char)std::strtol(text.substr(i + 1, 3).c_str(), nullptr, 8);
            // Together with the loop's own step this passes over all four characters of the
            // escape.
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The sources of the mounts whose device is dev (/proc/self/mountinfo: "id parent
// major:minor root point options ... - type source super-options").
std::vector<std::string> mount_sources(const dev_t dev) {
    std::vector<std::string> out;
    std::ifstream table("/proc/self/mountinfo");
    // The table writes device numbers as "major:minor", for example "8:1", so plain text
    // comparison is enough.
    const std::string wanted = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        if (!(fields >> id >> parent >> numbers) || numbers != wanted)
            continue;
        std::string field;
        // The number of optional fields varies from line to line, so the type and source can be
        // found only by looking for the lone "-" before them.
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        if (fields >> type >> source)
            out.push_back(mount_field(source));
    }
    return out;
}

std::optional<dev_t> device_number(const std::string &text) {
    unsigned int maj = 0, min = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &maj, &min) != 2)
        return std::nullopt;
    return makedev(maj, min);
}

// What a file system on dev stands on: dev, the whole disk of a partition, the devices a
// mapped or assembled device is built on, and the files behind loop devices.
void stands_on(const dev_t dev, std::set<dev_t> &devices,
               std::set<std::pair<dev_t, ino_t>> &files) {
    // The set is both the result and the guard: a device already present ends the recursion, so
    // shared or circular layers are walked once. Major 0 marks file systems without a block
    // device; the number is kept, but there is nothing in sysfs to follow.
    if (!devices.insert(dev).second || major(dev) == 0)
        return;
    const std::string dir =
        "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    struct stat st;
    // The entry in /sys/dev/block is a link into the partition's own folder, so ".." leads to the
    // whole disk's folder and its "dev" file. For 8:1 that is typically 8:0.
    if (stat((dir + "/partition").c_str(), &st) == 0)
        if (auto whole = sysfs_text(dir + "/../dev"))
            if (auto n = device_number(*whole))
                stands_on(*n, devices, files);
    // "slaves" lists the devices directly below a mapped or assembled one. Each is followed in
    // turn, so a volume on an array on partitions ends at the physical disks.
    for (const auto &slave : sorted_entries(dir + "/slaves"))
        if (auto text = sysfs_text(dir + "/slaves/" + slave + "/dev"))
            if (auto n = device_number(*text))
                stands_on(*n, devices, files);
    if (auto backing = sysfs_text(dir + "/loop/backing_file")) {
        struct stat file;
        // Recorded by device and inode, so the same image is recognised under another path or
        // link.
        if (stat(backing->c_str(), &file) == 0)
            files.insert({file.st_dev, file.st_ino});
    }
}

} // namespace

} // namespace vtmv_platform

// Tells which disk being read also holds the given path. It gathers everything the path's file
// system stands on, then tests each disk against those two sets and returns the first match, for
// example "PhysicalDrive1: /dev/sdb". An empty text means no match, or that the path could not be
// looked up.
std::string vtmv_disk_holding(const char *path, const char *device) {
    using namespace vtmv_platform;
    const std::string local = local_path(path != nullptr ? path : "");
    struct stat target;
    if (local.empty() || stat(local.c_str(), &target) != 0)
        return std::string();
    std::set<dev_t> devices;
    std::set<std::pair<dev_t, ino_t>> files;
    stands_on(target.st_dev, devices, files);
    // A FUSE file system (and any other without a block device of its own) stands on
    // whatever its mount names as its source: an image file, a disk or a loop device.
    for (const std::string &source : mount_sources(target.st_dev)) {
        struct stat st;
        // Only an absolute path can name a file or device here; sources such as "tmpfs" or
        // "host:/share" are passed over.
        if (source.empty() || source[0] != '/' || stat(source.c_str(), &st) != 0)
            continue;
        if (S_ISBLK(st.st_mode))
            stands_on(st.st_rdev, devices, files);
        else if (S_ISREG(st.st_mode))
            files.insert({st.st_dev, st.st_ino});
    }
    // The disks the service reads: the one named, else those it holds open. A disk merely
    // listed is no part of a recovery (a machine's own system disk is listed, and is where
    // targets usually live).
    std::vector<Device> read;
    // A name that finds no device leaves the list empty, so the result is empty too; the open
    // handles are not used in its place.
    if (device != nullptr) {
        DWORD error = 0;
        if (auto named = find_device(device, error))
            read.push_back(*named);
    } else {
        read = open_devices();
    }
    for (const Device &disk : read) {
        struct stat st;
        // A volume's record carries its disk's path, so it is tested as the whole disk and not
        // just its own stretch.
        if (stat(disk.path.c_str(), &st) != 0)
            continue;
        bool holds = false;
        if (S_ISREG(st.st_mode)) {
            holds = files.count({st.st_dev, st.st_ino}) != 0;
        } else if (S_ISBLK(st.st_mode)) {
            // The disk itself, or one of its partitions (which stands on it) is in devices.
            holds = devices.count(st.st_rdev) != 0;
            if (!holds) {
                // The disk being read may itself be a loop device over an image. It then matches
                // if the target stands on the same image by another route, such as a second loop
                // device or a FUSE mount.
                std::set<dev_t> below;
                std::set<std::pair<dev_t, ino_t>> behind;
                stands_on(st.st_rdev, below, behind);
                for (const auto &f : behind)
                    holds = holds || files.count(f) != 0;
            }
        }
        if (holds)
            return (disk.is_volume ? std::string(1, disk.letter) + ":"
                                   : "PhysicalDrive" + std::to_string(disk.disk_number)) +
                   ": " + disk.path;
    }
    return std::string();
}
