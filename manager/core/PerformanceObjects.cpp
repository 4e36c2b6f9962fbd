/*
 * Reads kernel text files and turns them into maps of instance, counter and 64-bit figure. Small
 * parsers at the top split files into lines and words; one reader per object builds a snapshot
 * from them; a table ties object names to readers, and the two public functions look names up
 * there. Nothing is cached, so a snapshot is as fresh as its call. A source that cannot be read
 * yields fewer counters or instances, or zeros, instead of an error.
 */
#include "manager/core/PerformanceObjects.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Reads to the end of the stream because /proc files report a size of 0. A file that cannot be
// opened gives an empty string, which callers see as no lines or no words.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadText(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Runs of blanks and tabs count as one separator, so column-aligned files split cleanly.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Never throws: a word that does not start with a number, or is out of range, gives 0. Text after
// the digits is ignored.
std::int64_t Number(const std::string& word)
{
    // Decimal fractions (load averages, uptime) keep two places.
    std::size_t used = 0;
    try {
        // "0.25" becomes 25. The cast drops what lies beyond the second place.
        if (word.find('.') != std::string::npos)
            return static_cast<std::int64_t>(std::stod(word, &used) * 100.0);
        // Parsing as unsigned accepts the full 64-bit range of kernel counters. A leading minus
        // wraps and the cast brings it back, so "-2" gives -2.
        return static_cast<std::int64_t>(std::stoull(word, &used));
    } catch (...) {
        return 0;
    }
}

using Counters = std::map<std::string, std::int64_t>;

// "Key: value [kB]" lines (/proc/meminfo) or "key value" lines (/proc/vmstat, /proc/net/snmp6).
void KeyValues(const std::string& path, Counters& out, std::string_view prefix = {}, bool stripPrefix = false)
{
    // "MemTotal: 16384 kB" stores 16384 under "MemTotal"; the unit is dropped. With the prefix
    // "Ip6" and stripping on, "Ip6InReceives 5" stores 5 under "InReceives", and keys with other
    // beginnings are passed over.
    for (const auto& line : Lines(path)) {
        auto words = Words(line);
        if (words.size() < 2)
            continue;
        std::string key = words[0];
        if (!key.empty() && key.back() == ':')
            key.pop_back();
        if (!prefix.empty()) {
            if (key.compare(0, prefix.size(), prefix) != 0)
                continue;
            if (stripPrefix)
                key.erase(0, prefix.size());
        }
        out[key] = Number(words[1]);
    }
}

// /proc/net/snmp: a line of names "Tcp: RtoAlgorithm ..." followed by a line of values.
void SnmpTable(std::string_view table, Counters& out)
{
    const auto lines = Lines("/proc/net/snmp");
    const std::string tag = std::string(table) + ":";
    // Adding 1 to i, instead of subtracting from size(), keeps the unsigned bound correct for an
    // empty file.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const auto names = Words(lines[i]);
        const auto values = Words(lines[i + 1]);
        // Both lines of a pair must carry the tag. The colon is part of it, so "Icmp:" does not
        // pick up the "IcmpMsg:" lines.
        if (names.empty() || names[0] != tag || values.empty() || values[0] != tag)
            continue;
        // Names and values pair by position up to the shorter line: "Tcp: RtoAlgorithm RtoMin"
        // over "Tcp: 1 200" gives RtoAlgorithm 1 and RtoMin 200.
        for (std::size_t k = 1; k < names.size() && k < values.size(); ++k)
            out[names[k]] = Number(values[k]);
        return;
    }
}

// /proc/net/sockstat: "TCP: inuse 1 orphan 0 ..." gives "TCP inuse", "TCP orphan", ...
void SocketFigures(const std::string& path, Counters& out, std::string_view only = {})
{
    for (const auto& line : Lines(path)) {
        auto words = Words(line);
        if (words.empty())
            continue;
        std::string protocol = words[0];
        if (!protocol.empty() && protocol.back() == ':')
            protocol.pop_back();
        if (!only.empty() && protocol != only)
            continue;
        // Steps over name and value pairs from the second word; a last name without a value is
        // ignored.
        for (std::size_t k = 1; k + 1 < words.size(); k += 2)
            out[protocol + " " + words[k]] = Number(words[k + 1]);
    }
}

// A directory that cannot be opened gives an empty list. Names starting with a dot are left out,
// which covers "." and "..", and sorting removes the dependence on readdir order.
std::vector<std::string> Directory(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Stores the counters under the instance "", which is the one PdhQuery matches for a path without
// brackets.
PerformanceSnapshot Single(Counters counters)
{
    PerformanceSnapshot snapshot;
    snapshot[""] = std::move(counters);
    return snapshot;
}

PerformanceSnapshot Cache()
{
    Counters all, cache;
    KeyValues("/proc/meminfo", all);
    // Looking keys up with find, not with [], leaves out a figure the kernel does not report
    // instead of showing it as 0.
    for (const char* key :
         {"Buffers", "Cached", "SwapCached", "Dirty", "Writeback", "Active(file)", "Inactive(file)", "Mapped", "Shmem"})
        if (auto it = all.find(key); it != all.end())
            cache[key] = it->second;
    return Single(cache);
}

PerformanceSnapshot Memory()
{
    // Both files fill one map, so a name found in both would keep the later figure, from vmstat.
    Counters counters;
    KeyValues("/proc/meminfo", counters);
    KeyValues("/proc/vmstat", counters);
    return Single(counters);
}

PerformanceSnapshot SnmpObject(std::string_view table, std::string_view extra = {})
{
    Counters counters;
    SnmpTable(table, counters);
    // The second table is merged into the same map, as ICMP does with its per-type message counts.
    if (!extra.empty())
        SnmpTable(extra, counters);
    return Single(counters);
}

PerformanceSnapshot Snmp6Object(std::string_view prefix)
{
    Counters counters;
    KeyValues("/proc/net/snmp6", counters, prefix, true);
    return Single(counters);
}

PerformanceSnapshot NetworkInterfaces()
{
    // The order is that of the columns in /proc/net/dev, eight for receiving and then eight for
    // sending. Reordering the names would mislabel the figures.
    static const char* const NAMES[] = {
        "Bytes Received",     "Packets Received",   "Receive Errors", "Receive Drops",  "Receive FIFO", "Receive Frame",
        "Receive Compressed", "Multicast Received", "Bytes Sent",     "Packets Sent",   "Send Errors",  "Send Drops",
        "Send FIFO",          "Collisions",         "Carrier",        "Send Compressed"};
    PerformanceSnapshot snapshot;
    for (const auto& line : Lines("/proc/net/dev")) {
        // The two heading lines have no colon and drop out here. Splitting at the colon also
        // handles a first figure written directly after it, as in "eth0:123".
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        auto name = Words(line.substr(0, colon));
        const auto values = Words(line.substr(colon + 1));
        if (name.size() != 1)
            continue;
        auto& counters = snapshot[name[0]];
        for (std::size_t k = 0; k < values.size() && k < std::size(NAMES); ++k)
            counters[NAMES[k]] = Number(values[k]);
    }
    return snapshot;
}

PerformanceSnapshot Objects()
{
    Counters counters;
    const auto files = Words(ReadText("/proc/sys/fs/file-nr"));
    const auto inodes = Words(ReadText("/proc/sys/fs/inode-nr"));
    const auto load = Words(ReadText("/proc/loadavg"));
    // Each group of counters depends on its own file, so one that is missing or short does not
    // affect the others.
    if (files.size() >= 3) {
        counters["Open Files"] = Number(files[0]);
        counters["Free Files"] = Number(files[1]);
        counters["Maximum Files"] = Number(files[2]);
    }
    if (inodes.size() >= 2) {
        counters["Inodes"] = Number(inodes[0]);
        counters["Free Inodes"] = Number(inodes[1]);
    }
    if (load.size() >= 5) {
        // The fourth word of loadavg is running/total: "2/512" gives 2 running threads and 512
        // threads.
        const auto slash = load[3].find('/');
        counters["Running Threads"] = Number(load[3].substr(0, slash));
        counters["Threads"] = slash == std::string::npos ? 0 : Number(load[3].substr(slash + 1));
        counters["Last Process Id"] = Number(load[4]);
    }
    return Single(counters);
}

PerformanceSnapshot PagingFiles()
{
    PerformanceSnapshot snapshot;
    Counters meminfo;
    KeyValues("/proc/meminfo", meminfo);
    // Inserting into a std::map does not move its elements, so this reference stays valid while
    // instances are added.
    auto& total = snapshot["_Total"];
    total["Size"] = meminfo["SwapTotal"];
    total["Free"] = meminfo["SwapFree"];
    const auto lines = Lines("/proc/swaps");
    // The first line of /proc/swaps holds the column headings. Without swap areas only "_Total"
    // remains.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto words = Words(lines[i]);
        if (words.size() < 5)
            continue;
        auto& counters = snapshot[words[0]];
        counters["Size"] = Number(words[2]);
        counters["Used"] = Number(words[3]);
        counters["Priority"] = Number(words[4]);
    }
    return snapshot;
}

PerformanceSnapshot PhysicalDisks()
{
    static const char* const NAMES[] = {
        "Reads",           "Reads Merged",      "Sectors Read", "Read Time", "Writes",           "Writes Merged",
        "Sectors Written", "Write Time",        "In Progress",  "IO Time",   "Weighted IO Time", "Discards",
        "Discards Merged", "Sectors Discarded", "Discard Time", "Flushes",   "Flush Time"};
    PerformanceSnapshot snapshot;
    auto& total = snapshot["_Total"];
    for (const auto& line : Lines("/proc/diskstats")) {
        const auto words = Words(line);
        if (words.size() < 4)
            continue;
        auto& counters = snapshot[words[2]];
        // Words 0 to 2 are the major number, minor number and device name, so word 3 is "Reads".
        // Kernels that print fewer columns simply give fewer counters.
        for (std::size_t k = 3; k < words.size() && k - 3 < std::size(NAMES); ++k) {
            const std::int64_t value = Number(words[k]);
            counters[NAMES[k - 3]] = value;
            // A counter's total starts at 0 when it is first touched, then grows by one figure per
            // line.
            total[NAMES[k - 3]] += value;
        }
    }
    return snapshot;
}

// The sum over all processes of /proc/PID/stat.
PerformanceSnapshot Processes()
{
    // Fields after the command's closing parenthesis, counted from 3 as proc(5) numbers them.
    static const std::pair<int, const char*> FIELDS[] = {
        {10, "Minor Faults"}, {12, "Major Faults"},  {14, "User Time"},     {15, "System Time"},
        {20, "Threads"},      {23, "Virtual Bytes"}, {24, "Resident Pages"}};
    Counters total;
    std::int64_t count = 0;
    for (const auto& name : Directory("/proc")) {
        // An all-digit name in /proc is a process id; the other entries are skipped.
        if (!std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            continue;
        const std::string stat = ReadText("/proc/" + name + "/stat");
        // The command name is in brackets and may itself hold blanks and brackets, as in "42 (a)
        // b) S 1", so the fields are counted from the last ")".
        const auto close = stat.rfind(')');
        // A process that ended after the directory was listed reads as empty text and is neither
        // summed nor counted.
        if (close == std::string::npos)
            continue;
        const auto words = Words(stat.substr(close + 1));
        ++count;
        // The first word after the bracket is field 3, so "User Time", field 14, is words[11].
        for (const auto& [field, counter] : FIELDS)
            if (static_cast<std::size_t>(field - 3) < words.size())
                total[counter] += Number(words[static_cast<std::size_t>(field - 3)]);
    }
    total["Processes"] = count;
    PerformanceSnapshot snapshot;
    snapshot["_Total"] = std::move(total);
    return snapshot;
}

PerformanceSnapshot Server()
{
    Counters counters;
    // The protocol name is part of each counter name, so "TCP inuse" and "TCP6 inuse" stay apart
    // in the one map.
    SocketFigures("/proc/net/sockstat", counters);
    SocketFigures("/proc/net/sockstat6", counters);
    return Single(counters);
}

// /proc/stat lines: "cpu ...", "intr TOTAL ...", "ctxt N", ... The first figure of each line.
Counters ProcStat()
{
    Counters counters;
    static const char* const CPU[] = {"User", "Nice", "System", "Idle", "IO Wait", "IRQ", "Soft IRQ", "Steal"};
    for (const auto& line : Lines("/proc/stat")) {
        const auto words = Words(line);
        if (words.size() < 2)
            continue;
        // The "cpu" line sums all processors and is split into named times. The "cpu0", "cpu1"
        // lines match neither branch and are dropped; "intr 900 3 5" stores 900 under "intr".
        if (words[0] == "cpu") {
            for (std::size_t k = 1; k < words.size() && k - 1 < std::size(CPU); ++k)
                counters[std::string("Processor ") + CPU[k - 1]] = Number(words[k]);
        } else if (words[0].compare(0, 3, "cpu") != 0) {
            counters[words[0]] = Number(words[1]);
        }
    }
    return counters;
}

PerformanceSnapshot Synchronization()
{
    Counters stat = ProcStat();
    Counters counters;
    // Indexing creates a missing key with 0, so these counters exist even when /proc/stat lacks
    // the line.
    counters["Interrupts"] = stat["intr"];
    counters["Soft Interrupts"] = stat["softirq"];
    counters["Context Switches"] = stat["ctxt"];
    counters["File Locks"] = static_cast<std::int64_t>(Lines("/proc/locks").size());
    PerformanceSnapshot snapshot;
    snapshot["_Total"] = std::move(counters);
    return snapshot;
}

PerformanceSnapshot System()
{
    Counters counters = ProcStat();
    const auto uptime = Words(ReadText("/proc/uptime"));
    const auto load = Words(ReadText("/proc/loadavg"));
    // Uptime and load have two decimals and come out times 100: an uptime of "350.25" is 35025.
    if (uptime.size() >= 2) {
        counters["Uptime"] = Number(uptime[0]);
        counters["Idle Time"] = Number(uptime[1]);
    }
    if (load.size() >= 3) {
        counters["Load 1"] = Number(load[0]);
        counters["Load 5"] = Number(load[1]);
        counters["Load 15"] = Number(load[2]);
    }
    return Single(counters);
}

PerformanceSnapshot Tcp6()
{
    Counters counters;
    SocketFigures("/proc/net/sockstat6", counters, "TCP6");
    return Single(counters);
}

PerformanceSnapshot Usb()
{
    PerformanceSnapshot snapshot;
    const std::string root = "/sys/bus/usb/devices/";
    for (const auto& device : Directory(root)) {
        const auto urbs = Words(ReadText(root + device + "/urbnum"));
        if (urbs.empty())
            continue;
        // The instance is created after the check above, so entries without a readable urbnum do
        // not appear.
        snapshot[device]["URBs"] = Number(urbs[0]);
    }
    return snapshot;
}

// The reader is a plain function pointer, so a lambda in the table must not capture anything.
struct ObjectEntry {
    const char* name;
    PerformanceSnapshot (*read)();
};

// The spelling here is what CanonicalObjectName returns, and so what appears in counter paths. A
// new object needs a reader above and a row here.
const ObjectEntry OBJECTS[] = {
    {"Cache", Cache},
    {"ICMP", [] { return SnmpObject("Icmp", "IcmpMsg"); }},
    {"ICMPv6", [] { return Snmp6Object("Icmp6"); }},
    {"IPv4", [] { return SnmpObject("Ip"); }},
    {"IPv6", [] { return Snmp6Object("Ip6"); }},
    {"Memory", Memory},
    {"Network Interface", NetworkInterfaces},
    {"Objects", Objects},
    {"Paging File", PagingFiles},
    {"PhysicalDisk", PhysicalDisks},
    {"Process", Processes},
    {"Server", Server},
    {"Synchronization", Synchronization},
    {"System", System},
    {"TCPv4", [] { return SnmpObject("Tcp"); }},
    {"TCPv6", Tcp6},
    {"UDPv4", [] { return SnmpObject("Udp"); }},
    {"UDPv6", [] { return Snmp6Object("Udp6"); }},
    {"USB", Usb},
};

const ObjectEntry* Find(std::string_view object)
{
    for (const auto& entry : OBJECTS) {
        const std::string_view name = entry.name;
        // The sizes must be compared first: std::equal reads as many characters from the second
        // range as the first one has. The casts keep tolower defined for negative char values.
        if (name.size() == object.size() && std::equal(name.begin(), name.end(), object.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return &entry;
    }
    return nullptr;
}

} // namespace

// An empty optional means the name is not in the table. A known object whose files cannot be read
// still returns a snapshot, with few or no counters.
std::optional<PerformanceSnapshot> ReadPerformanceObject(std::string_view object)
{
    const ObjectEntry* entry = Find(object);
    if (entry == nullptr)
        return std::nullopt;
    return entry->read();
}

std::string CanonicalObjectName(std::string_view object)
{
    const ObjectEntry* entry = Find(object);
    return entry ? entry->name : "";
}
