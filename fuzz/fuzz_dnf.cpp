// Fuzz target for the DNF reader: the input is opened as a DNF file and dumped as a chunk
// tree (the dnf-dump walker), then read again as header-less content under a sequence of
// reader operations taken from the input's first bytes. Reading may fail only with the
// stream's own errors (EDNFError, EReadError); anything else, a crash, a huge allocation or
// a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <sstream>

#define PWK_DNF_DUMP_NO_MAIN
#include "tools/dnf-dump.cpp"

namespace fuzz_dnf {

namespace {

void Load(TMemoryStream& ms, const uint8_t* data, size_t size) {
  if (size) ms.WriteBuffer(data, int64_t(size));
  ms.SetPosition(0);
}

void RunOperations(TDNFStream& d, const uint8_t* ops, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    try {
      switch (ops[i] % 20) {
        case 0: d.ReadString(); break;
        case 1: d.ReadWidestring(); break;
        case 2: d.ReadAnsiString(); break;
        case 3: d.ReadExtended(); break;
        case 4: d.ReadInteger(); break;
        case 5: d.ReadInt64(); break;
        case 6: d.ReadDouble(); break;
        case 7: d.BeginReadSubChunk(); break;
        case 8: {
          int32_t v;
          d.BeginReadSubChunk(v);
          break;
        }
        case 9: d.SkipSubChunk(); break;
        case 10: {
          TDNFChunkHeader h;
          d.BeginReadChunk(h);
          break;
        }
        case 11: d.SkipChunk(); break;
        case 12: d.SubChunkEnd(); d.ChunkEnd(); d.Eof(); break;
        case 13: {
          TDNFStream* sub = d.CreateSubStream(cssaReadDNFHeader, false);
          if (sub) {
            std::ostringstream sink;
            try {
              dnfdump::TDumper(*sub, sink).Chunks(0);
            } catch (...) {
              d.EndSubStream(sub, true);
              throw;
            }
            d.EndSubStream(sub, true);
          }
          break;
        }
        case 14: d.Seek(ops[i] / 20); break;
        case 15: d.ReadClass(); break;
        case 16: d.ReadCopyrightChunk(); break;
        case 17: {
          TDNFChunkHeader h;
          d.ReadChunkHeader(h);
          break;
        }
        case 18: d.Skip(int64_t(ops[i] / 20) - 6); break;
        default: {
          uint8_t buf[16];
          d.ReadData(buf, ops[i] / 20 + 1);
          break;
        }
      }
    } catch (const EDNFError&) {
    } catch (const EReadError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TMemoryStream ms;
    Load(ms, data, size);
    std::ostringstream sink;
    try {
      dnfdump::DumpStream(ms, sink);
    } catch (const EDNFError&) {
    } catch (const EReadError&) {
    }
  }
  // The operations: up to 32 bytes from the start; the stream: all of the input.
  size_t nops = size < 32 ? size : 32;
  TMemoryStream ms;
  Load(ms, data, size);
  TDNFStream* d = New<TDNFStream>(&ms, ssSimpleStreamReadOnly);
  RunOperations(*d, data, nops);
  d->Free();
  return 0;
}

}  // namespace fuzz_dnf
