// service_json.cpp - the service's message work: the JSON form of a listing window of
// 10240 paths, joining a long request from the 1024-byte pieces the websocket library
// delivers, and reading that request back.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "LwsServer.h"
#include "StringFacility.h"
#include "VtJsonSerializer.h"
#include "VtPath.h"
#include "VtRequest.h"
#include "alloc_count.h"

using velto::common::StringFacility;
using velto::marvolin::VtJsonSerializer;
using velto::marvolin::VtPath;
using velto::marvolin::VtRequest;
using velto::ws::LwsRequestMessage;
using velto::ws::LwsServer;

namespace {

std::vector<std::shared_ptr<VtPath>> listing(size_t n)
{
    std::vector<std::shared_ptr<VtPath>> paths;
    paths.reserve(n);
    for (size_t i = 0; i < n; i++) {
        auto p = std::make_shared<VtPath>();
        const std::string name = "Document " + std::to_string(i) + ".docx";
        p->setPathNo((uint32_t)i);
        p->setParentNo((uint32_t)(i / 50));
        p->setPathAttrs(i % 7 == 0 ? VtPath::PATH_ATTR_DELETED : VtPath::PATH_ATTR_FILE);
        p->setLocalName(name);
        p->setExtName("docx");
        p->setPathFullname("/Users/someone/Documents/Projects/" + name);
        p->setPathSize(4096 * (uint64_t)(i % 1000) + 17);
        p->setLastModified(1700000000ull + i);
        p->setInode((uint32_t)(i + 64));
        paths.push_back(p);
    }
    return paths;
}

// A listing window as the NTFS, carving and FAT listings answer it.
void BM_SerializePaths(benchmark::State &state)
{
    const auto paths = listing((size_t)state.range(0));
    VtJsonSerializer serializer;
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = serializer.serialize(paths);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["json_bytes"] = (double)bytes;
    state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SerializePaths)->Arg(1024)->Arg(10240)->Arg(102400)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// The same records written one at a time, for the cost per record without the array.
void BM_SerializePathsOneByOne(benchmark::State &state)
{
    const auto paths = listing((size_t)state.range(0));
    VtJsonSerializer serializer;
    for (auto _ : state) {
        size_t bytes = 0;
        for (const auto &p : paths)
            bytes += serializer.serialize(*p).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_SerializePathsOneByOne)->Arg(10240)->Unit(benchmark::kMillisecond);

// An undelete request naming n path numbers, as one JSON text.
std::string long_request(size_t n)
{
    std::string numbers;
    for (size_t i = 0; i < n; i++) {
        if (i != 0)
            numbers += ',';
        numbers += std::to_string(i * 3);
    }
    return R"({"instruction":"undelete_ntfs_scanned_paths","requestId":"r1",)"
           R"("diskNo":"0","partitionNo":"1","destination":"/tmp/out","pathNos":")" +
           numbers + R"("})";
}

// Joining the pieces of a request of about 3.8 MiB (500000 path numbers) in the
// connection's request buffer, which is sized once and never grows.
void BM_RequestJoinPieces(benchmark::State &state)
{
    const std::string text = long_request(500000);
    LwsRequestMessage buffer(LwsServer::REQUEST_BUFFER_SIZE);
    const uint64_t before = allocation_count();
    for (auto _ : state) {
        buffer.reset();
        for (size_t at = 0; at < text.size(); at += 1024) {
            const size_t piece = std::min<size_t>(1024, text.size() - at);
            buffer.append(text.data() + at, (unsigned)piece);
        }
        benchmark::DoNotOptimize(buffer.message());
    }
    state.counters["allocs"] = (double)(allocation_count() - before);
    state.counters["request_bytes"] = (double)text.size();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_RequestJoinPieces)->Unit(benchmark::kMicrosecond);

// Reading the joined request and splitting its comma-separated number list.
void BM_RequestParseAndSplit(benchmark::State &state)
{
    const std::string text = long_request((size_t)state.range(0));
    VtJsonSerializer serializer;
    std::vector<std::string> numbers;
    for (auto _ : state) {
        std::shared_ptr<VtRequest> request;
        serializer.deSerialize(text, request);
        bool found = false;
        StringFacility::split(request->getParameter("pathNos", found), numbers, ",");
        benchmark::DoNotOptimize(numbers.data());
    }
    state.counters["numbers"] = (double)numbers.size();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_RequestParseAndSplit)->Arg(10240)->Arg(500000)->Unit(benchmark::kMillisecond);

} // namespace
