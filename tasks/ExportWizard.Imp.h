// The export wizard's implementation: the wizard holds the settings, each Execute starts
// a task on a thread of its own with a copy of them.
//
// On top of what the export promises, it never writes through a link, never writes
// outside the target folder, copies only regular files, never overwrites a file that is
// already at a target (an identical one is reused, a different one gets a numbered name)
// and writes every copy under a temporary name first, so a failed copy leaves nothing.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "framework/InterfaceImp.h"
#include "framework/FileNameInt.h"
#include "tasks/ExportWizard.h"

struct TExportWizardProperties {
  IPtr<IExportWizardErrorCb> ErrorCb;
  IPtr<IExportWizardProgressCb> ProgressCb;
  IPtr<IExportWizardData> Data;
  IPtr<IExportWizardDataCb> DataCb;
  IPtr<IVFSFileEnvironment> Environment;
  std::string SaveDir;
  bool CopyFiles = true;
  bool ConvertToISOFileNames = false;
};

class TExportWizard : public TInterfacedObject, public virtual IExportWizard {
 public:
  TExportWizard();
  PWK_QUERY_INTERFACES(TInterfacedObject, IExportWizard)
  IPtr<IExportWizardProgressCb> GetProgressCb() override { return FProperties.ProgressCb; }
  IPtr<IExportWizardErrorCb> GetErrorCb() override { return FProperties.ErrorCb; }
  std::string GetTargetDir() override { return FProperties.SaveDir; }
  IPtr<IExportWizardData> GetData() override { return FProperties.Data; }
  IPtr<IExportWizardDataCb> GetDataCb() override { return FProperties.DataCb; }
  IPtr<IVFSFileEnvironment> GetEnvironment() override { return FProperties.Environment; }
  // "copyfiles", "converttoisofilenames" (any letter case): 1 or 0; others 0.
  NativeUInt GetOption(const std::string& AName) override;
  void SetProgressCb(const IPtr<IExportWizardProgressCb>& Value) override { FProperties.ProgressCb = Value; }
  void SetErrorCb(const IPtr<IExportWizardErrorCb>& Value) override { FProperties.ErrorCb = Value; }
  void SetTargetDir(const std::string& Value) override { FProperties.SaveDir = Value; }
  void SetData(const IPtr<IExportWizardData>& Value) override { FProperties.Data = Value; }
  void SetDataCb(const IPtr<IExportWizardDataCb>& Value) override { FProperties.DataCb = Value; }
  void SetEnvironment(const IPtr<IVFSFileEnvironment>& Value) override { FProperties.Environment = Value; }
  // A non-zero Value sets the option; unknown names are ignored.
  void SetOption(const std::string& AName, NativeUInt Value) override;
  void SetDefaultProperties() override;
  IPtr<IExportWizardTask> Execute() override;
  bool GetConvertToISOFilenames() const { return FProperties.ConvertToISOFileNames; }

 private:
  TExportWizardProperties FProperties;
};

class TExportWizardTask : public TInterfacedObject, public virtual IExportWizardTask {
 public:
  explicit TExportWizardTask(const TExportWizardProperties& Properties);
  ~TExportWizardTask() override;
  PWK_QUERY_INTERFACES(TInterfacedObject, IExportWizardTask)
  void AfterConstruction() override;
  void WaitFor() override;
  void Cancel() override;
  bool IsRunning() override { return FRunning.load(); }

  // The target for a file: SaveDir/SubDir/its name, numbered past anything already
  // there (Same when CompareContent finds an identical file there). False when no free
  // name is left or the file's name cannot be a name in a folder.
  bool TargetPathFor(const IPtr<IVFSFile>& File, const std::string& SubDir, bool Unique, bool CompareContent,
                     std::string& Target, bool& Same);
  // The relative name of Target seen from the folder Base (both local absolute names).
  static std::string ExtractRelativePath(const std::string& Base, const std::string& Target);

 protected:
  virtual void CopyItems(const IPtr<IVFSFileEnvironment>& Environment);
  virtual void ProcessFilenames(const IPtr<IFilename>& Names, const IPtr<IVFSFileEnvironment>& Environment,
                                const std::string& Dest, const std::string& ItemSub);
  virtual bool ForceFolder(const std::string& Dir, bool Critical);
  virtual bool ForceSaveSubFolder(const std::string& SubDir);

 private:
  void Run();
  void Export(const IPtr<IVFSFileEnvironment>& Environment);
  bool ProcessItem(const IPtr<IInterface>& Item, const IPtr<IVFSFileEnvironment>& Environment, const std::string& Dest,
                   const std::string& ItemSub);
  bool CopyExportFile(const IPtr<IVFSFile>& File, const std::string& Target, bool Critical);
  void SaveProject();
  void ReportError(const std::string& Message, int32_t Code, int32_t Severity);
  bool Stopped() const { return FHasCriticalErrors.load() || FCanceled.load(); }
  std::string DataSubDir();
  NativeUInt BeginProgress(int32_t First, int32_t Count, const std::string& Caption);
  void EndProgress(NativeUInt Handle);
  void StepProgress(NativeUInt Handle, const std::string& Text);

  TExportWizardProperties FProperties;
  std::thread FThread;
  std::mutex FJoinLock;
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FCanceled{false};
  std::atomic<bool> FHasCriticalErrors{false};
};
