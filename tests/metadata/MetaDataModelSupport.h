// Helpers of the metadata-model tests: the virtual file system with its file handlers,
// the JPEG creator and container kinds registered once, small JPEGs built from segments,
// an owner that names a file, and DNF memory streams.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "framework/Classes.h"
#include "framework/DNFStream.h"
#include "framework/FileNameImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/StringListInt.h"
#include "metadata/JPEGMetaData.h"
#include "metadata/MetaDataImp.h"
#include "metadata/Vesk.Exif.h"
#include "tests/metadata/MetadataTestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFS.h"

namespace metadatatest {

inline constexpr NativeUInt kTestOwner = 0x5A5A0036;

// The registrations every test of the model relies on; the creator and the kinds stay for
// the whole run (they are the program's own), the file system goes with each test.
class MetaDataModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool registered = [] {
      RegisterJPEGMetaDataClasses();
      return true;
    }();
    (void)registered;
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(New<TVFSPlainFileSystemProtocolHandler>()));
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(New<TVFSFileUriProtocolHandler>()));
    GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                             kTestOwner);
    GetInterfaceFactory()->RegisterOnDemand(IVFSFileEnvironment::IID,
                                            IPtr<ICreator>(New<TCreator<TFileEnvironment>>()), kTestOwner);
  }
  void TearDown() override {
    ReleaseVirtualFileSystem();
    GetInterfaceFactory()->Clear(kTestOwner);
    GetPluginInterfaceFactory()->Clear(kTestOwner);
  }

  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
};

// FF, marker, big-endian length (body + 2), body.
inline std::string Seg(uint8_t marker, const std::string& body) {
  size_t len = body.size() + 2;
  return std::string{char(0xFF), char(marker), char(len >> 8), char(len & 0xFF)} + body;
}

inline std::string XMPApp1(const std::string& text) {
  return Seg(0xE1, std::string(XMPSignature, XMPSignatureSize) + text);
}

// SOI, the given segments, a frame header, a scan and EOI.
inline std::string JPEGWith(const std::string& segments) {
  return Hex("FF D8") + segments + Seg(0xC0, Hex("08 00 30 00 40 03 01 11 00 02 11 01 03 11 01")) +
         Seg(0xDA, Hex("01 01 00 00 3F 00")) + Hex("12 FF 00 34 FF D9");
}

inline std::string XMPPacketText(const std::string& descriptions) {
  return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
         descriptions + "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// A DNF stream over a memory stream of its own, positioned at its start.
struct TDNFMemory {
  TMemoryStream Memory;
  IPtr<IDNFStream> DNF = Supports<IDNFStream>(New<TDNFStream>(&Memory, ssSimpleStream)->ActAsInterface());

  std::string Bytes() { return Contents(Memory); }
  void SetBytes(const std::string& b) {
    Fill(Memory, b);
    DNF->Seek(0);
  }
};

}  // namespace metadatatest
