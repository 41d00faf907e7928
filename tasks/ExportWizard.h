// The export wizard: copies a document together with every file it refers to into a
// target folder and rewrites the document's references so that the copy stands on its
// own; or, without copying, rewrites them to full virtual URIs. The document and the
// choice of sub-folders come from the caller as the interfaces below.
#pragma once

#include <cstdint>
#include <string>

#include "framework/InterfaceImp.h"
#include "vfs/VFSInt.h"

struct IExportWizardTask : virtual IInterface {
  PWK_INTERFACE(IInterface, "{F8CE342A-7877-438C-A0F6-BEA833DCC9E8}");
  virtual void WaitFor() = 0;
  // Reports error 2; the export stops at its next check.
  virtual void Cancel() = 0;
  virtual bool IsRunning() = 0;
};

struct IExportWizardDataEnumerator : virtual IInterface {
  PWK_INTERFACE_NOGUID(IInterface);
  virtual bool MoveNext() = 0;
  virtual IPtr<IInterface> GetCurrent() = 0;
};

struct IExportWizardData : virtual IInterface {
  PWK_INTERFACE(IInterface, "{E6A1F371-5D71-47A9-AC84-15520AB41881}");
  virtual IPtr<IExportWizardDataEnumerator> GetEnumerator() = 0;
  virtual std::string GetFileName() = 0;
  virtual std::string GetDefaultFileName() = 0;
  virtual bool SerializeTo(const std::string& Dst) = 0;
};

// Optional on the data object: the number of items, for a progress level over them.
struct IExportWizardDataItemCount : virtual IInterface {
  PWK_INTERFACE(IInterface, "{5615ACB6-4FE1-4CCD-8FB2-C4D023A0544D}");
  virtual int32_t GetItemCount() = 0;
};

struct IExportWizardDataCb : virtual IInterface {
  PWK_INTERFACE(IInterface, "{B622BC30-8A2F-4F21-BFF9-0FE8C87EEC91}");
  virtual std::string GetDataSubDir() = 0;
  virtual std::string GetItemSubDir(const IPtr<IInterface>& Item) = 0;
  virtual void ItemProcessed(const IPtr<IInterface>& Item) = 0;
};

struct IExportWizardErrorCb : virtual IInterface {
  PWK_INTERFACE_NOGUID(IInterface);
  virtual void Error(const std::string& Message, int32_t Code, int32_t Severity) = 0;
};

struct IExportWizardProgressCb : virtual IInterface {
  PWK_INTERFACE_NOGUID(IInterface);
  virtual NativeUInt BeginProgress(int32_t First, int32_t Count, const std::string& Caption) = 0;
  virtual void EndProgress(NativeUInt Handle) = 0;
  virtual void StepProgress(NativeUInt Handle, const std::string& Text) = 0;
};

struct IExportWizard : virtual IInterface {
  PWK_INTERFACE(IInterface, "{06EB551E-F300-40DF-8B31-655B56C73E14}");
  virtual IPtr<IExportWizardProgressCb> GetProgressCb() = 0;
  virtual IPtr<IExportWizardErrorCb> GetErrorCb() = 0;
  virtual std::string GetTargetDir() = 0;
  virtual IPtr<IExportWizardData> GetData() = 0;
  virtual IPtr<IExportWizardDataCb> GetDataCb() = 0;
  virtual IPtr<IVFSFileEnvironment> GetEnvironment() = 0;
  virtual NativeUInt GetOption(const std::string& AName) = 0;
  virtual void SetProgressCb(const IPtr<IExportWizardProgressCb>& Value) = 0;
  virtual void SetErrorCb(const IPtr<IExportWizardErrorCb>& Value) = 0;
  virtual void SetTargetDir(const std::string& Value) = 0;
  virtual void SetData(const IPtr<IExportWizardData>& Value) = 0;
  virtual void SetDataCb(const IPtr<IExportWizardDataCb>& Value) = 0;
  virtual void SetEnvironment(const IPtr<IVFSFileEnvironment>& Value) = 0;
  virtual void SetOption(const std::string& AName, NativeUInt Value) = 0;
  virtual void SetDefaultProperties() = 0;
  virtual IPtr<IExportWizardTask> Execute() = 0;
};

// The error codes of an export.
namespace ExportWizardErrors {
constexpr int32_t Exception = 0;
constexpr int32_t Canceled = 2;
constexpr int32_t CannotOpen = 103;
constexpr int32_t CannotCopy = 108;
constexpr int32_t CannotRename = 113;
constexpr int32_t CannotCreateFolder = 202;
constexpr int32_t CannotSave = 1001;
constexpr int32_t CannotResolve = 1002;
}  // namespace ExportWizardErrors

constexpr int32_t kExportCritical = 1;
constexpr int32_t kExportNotCritical = 2;
