// The framework's reference-counted byte stream and its companions.
//
// The sub-interfaces derive virtually from IStream, so a class that implements several of
// them (a resource stream is also a memory stream) has exactly one IStream.
#pragma once

#include "framework/Classes.h"
#include "framework/InterfaceImp.h"

struct IStream : virtual IInterface {
  PWK_INTERFACE(IInterface, "{732CCCF4-1682-4C92-A086-C925281EED4F}");
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // Exactly Count bytes, else EReadError / EWriteError.
  virtual void ReadBuffer(void* Buffer, int64_t Count) = 0;
  virtual void WriteBuffer(const void* Buffer, int64_t Count) = 0;
  // Count 0 copies the whole source from its start; returns the bytes copied.
  virtual int64_t CopyFrom(IStream* Source, int64_t Count) = 0;
  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t Pos) = 0;
  virtual void SetSize(int64_t Size) = 0;
  virtual int64_t GetSize() = 0;
};

struct IMemoryStream : virtual IStream {
  PWK_INTERFACE(IStream, "{A5168D8D-C87E-4374-8DF3-B24AA7F15C1F}");
  // The first byte of the stream's memory; valid until a write grows it.
  virtual void* Memory() = 0;
};

struct IResourceStream : virtual IStream {
  PWK_INTERFACE(IStream, "{A178BDA1-E8C6-4271-9492-413B071F913D}");
  // The resource of that type and name (an identifier is looked up as its decimal text,
  // 7 as "7"); false when there is none. Types: see platform/Resources.h (RT_RCDATA).
  virtual bool OpenResource(NativeUInt Instance, int32_t ResID, const char* ResType) = 0;
  virtual bool OpenResource(NativeUInt Instance, const std::string& ResName, const char* ResType) = 0;
};

struct IPartialStream : virtual IStream {
  PWK_INTERFACE(IStream, "{F9AA7C47-6091-4CC5-B150-BB075781B239}");
};

struct IGetTStream : virtual IInterface {
  PWK_INTERFACE(IInterface, "{7211DA19-771F-422F-A7A1-B26112D84241}");
  // The implementing object itself as a plain stream; no new reference.
  virtual TStream* GetTStream() = 0;
};
