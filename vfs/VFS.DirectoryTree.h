// A folder tree keyed by name without regard to case: each node holds its sub-folders
// and the items stored in it under their file names. The "app" mount tree and the
// folder tree of a content package are both made of it.
//
// Every key is stored folded to lower case and every lookup folds its input, so
// "Presets/Frames" and "presets/frames" name the same node. Sub-folders are kept in
// name order; the items of a folder keep the order in which they were first stored.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/PathCase.h"
#include "vfs/VFS.URI.h"

// Longer paths are refused by the inserting operations: every node keeps its whole path,
// so a hostile path of many short segments would otherwise cost memory quadratic in its
// length.
inline constexpr size_t kMaxDirectoryTreePathLength = 4096;

template <class T>
class TDirectoryTree {
 public:
  using TNode = TDirectoryTree<T>;
  using TFileEntry = std::pair<std::string, T>;  // lower-cased file name, item

  TDirectoryTree(std::string APath, std::string AAbsolutePath)
      : FAbsolutePath(std::move(AAbsolutePath)), FPath(std::move(APath)) {}
  TDirectoryTree(const TDirectoryTree&) = delete;
  TDirectoryTree& operator=(const TDirectoryTree&) = delete;

  // Frees the subtree without recursion, so a deep tree cannot exhaust the stack.
  virtual ~TDirectoryTree() {
    std::vector<std::unique_ptr<TNode>> pending;
    TakeChildren(*this, pending);
    while (!pending.empty()) {
      std::unique_ptr<TNode> node = std::move(pending.back());
      pending.pop_back();
      TakeChildren(*node, pending);
    }
  }

  // The path from the root, '/'-separated ("/" for the root, "/presets/frames" below).
  const std::string& AbsolutePath() const { return FAbsolutePath; }
  // The node's own name ("/" for the root).
  const std::string& Path() const { return FPath; }
  const std::vector<TFileEntry>& Files() const { return FFiles; }

  // The child folder Path (one name, not split), created when missing; a non-empty Item
  // is stored in it under Filename, replacing an entry of that name. Nil when the
  // child's path would exceed kMaxDirectoryTreePathLength.
  TNode* InsertAtPath(const std::string& Path, const std::string& Filename, const T& Item) {
    std::string key = PathCase::FoldCase(Path);
    TNode* child = SubDirectory(key);
    if (!child) {
      std::string absolute = TURIHelper::Join({FAbsolutePath, key}, '/');
      if (absolute.size() > kMaxDirectoryTreePathLength) return nullptr;
      std::unique_ptr<TNode> node = CreateNode(key, absolute);
      child = node.get();
      FSubDirectories.emplace(key, std::move(node));
    }
    if (!IsEmpty(Item)) child->StoreFile(Filename, Item);
    return child;
  }

  // Walks the '/'-separated path from this node, creating missing folders, and stores a
  // non-empty Item in the last one. Returns the last node (this one for an empty path),
  // or nil for a path longer than kMaxDirectoryTreePathLength.
  TNode* InsertAtAbsolutePath(const std::string& AbsolutePath, const std::string& Filename, const T& Item) {
    if (AbsolutePath.size() > kMaxDirectoryTreePathLength) return nullptr;
    TNode* node = this;
    for (const std::string& segment : Segments(AbsolutePath)) {
      node = node->InsertAtPath(segment, std::string(), T());
      if (!node) return nullptr;
    }
    if (!IsEmpty(Item)) node->StoreFile(Filename, Item);
    return node;
  }

  // The folder at the '/'-separated path below this node (this node for an empty path),
  // or nil.
  TNode* GetPath(const std::string& RelativePath) {
    TNode* node = this;
    for (const std::string& segment : Segments(RelativePath)) {
      node = node->SubDirectory(PathCase::FoldCase(segment));
      if (!node) return nullptr;
    }
    return node;
  }

  // The child of that name (folded), or nil.
  TNode* SubDirectory(const std::string& Name) const {
    auto it = FSubDirectories.find(PathCase::FoldCase(Name));
    return it == FSubDirectories.end() ? nullptr : it->second.get();
  }

  // a/b/c gives b/c, /a/b gives b, /a gives a, and a name without '/' stays as it is.
  static std::string RemoveLeadingPathPart(const std::string& Path) {
    size_t start = !Path.empty() && Path[0] == '/' ? 1 : 0;
    size_t p = Path.find('/', start);
    if (p != std::string::npos) return Path.substr(p + 1);
    return Path.substr(start);
  }

  // The sub-folder names, lower-cased, in name order.
  std::vector<std::string> SubDirectories() const {
    std::vector<std::string> names;
    names.reserve(FSubDirectories.size());
    for (const auto& entry : FSubDirectories) names.push_back(entry.first);
    return names;
  }

  static bool IsEmpty(const T& Item) { return Item == T(); }

  // Removes the first entry of the folder whose item equals FileItem.
  bool DeleteFile(const std::string& RelativePath, const T& FileItem) {
    TNode* node = GetPath(RelativePath);
    if (!node) return false;
    for (size_t i = 0; i < node->FFiles.size(); ++i)
      if (node->FFiles[i].second == FileItem) {
        node->EraseFile(i);
        return true;
      }
    return false;
  }
  // Removes the entry of that name (folded).
  bool DeleteFile(const std::string& RelativePath, const std::string& Filename) {
    TNode* node = GetPath(RelativePath);
    if (!node) return false;
    auto it = node->FFileIndex.find(PathCase::FoldCase(Filename));
    if (it == node->FFileIndex.end()) return false;
    node->EraseFile(it->second);
    return true;
  }
  // The item stored under that name (folded) in this folder, or the empty item.
  T FindFile(const std::string& Filename) const {
    auto it = FFileIndex.find(PathCase::FoldCase(Filename));
    return it == FFileIndex.end() ? T() : FFiles[it->second].second;
  }

  // Removes the folder with its whole subtree. True when it existed; the node this is
  // called on (an empty path) is never removed, but the answer is still True.
  bool DeleteDirectory(const std::string& RelativePath) {
    TNode* parent = nullptr;
    TNode* node = this;
    std::string key;
    for (const std::string& segment : Segments(RelativePath)) {
      parent = node;
      key = PathCase::FoldCase(segment);
      node = node->SubDirectory(key);
      if (!node) return false;
    }
    if (parent) {
      auto it = parent->FSubDirectories.find(key);
      // Taken out of the map before it is freed, so the tree never holds a dying node.
      std::unique_ptr<TNode> removed = std::move(it->second);
      parent->FSubDirectories.erase(it);
    }
    return true;
  }

 protected:
  // A new node of the concrete tree class.
  virtual std::unique_ptr<TNode> CreateNode(const std::string& APath, const std::string& AAbsolutePath) = 0;

  // The non-empty segments of a '/'-separated path.
  static std::vector<std::string> Segments(const std::string& Path) {
    std::vector<std::string> segments;
    size_t pos = 0;
    while (pos < Path.size()) {
      size_t end = Path.find('/', pos);
      if (end == std::string::npos) end = Path.size();
      if (end > pos) segments.push_back(Path.substr(pos, end - pos));
      pos = end + 1;
    }
    return segments;
  }

 private:
  void StoreFile(const std::string& Filename, const T& Item) {
    std::string key = PathCase::FoldCase(Filename);
    auto it = FFileIndex.find(key);
    if (it != FFileIndex.end()) {
      FFiles[it->second].second = Item;
      return;
    }
    FFileIndex.emplace(key, FFiles.size());
    FFiles.emplace_back(std::move(key), Item);
  }

  void EraseFile(size_t index) {
    FFileIndex.erase(FFiles[index].first);
    FFiles.erase(FFiles.begin() + std::ptrdiff_t(index));
    for (size_t i = index; i < FFiles.size(); ++i) FFileIndex[FFiles[i].first] = i;
  }

  static void TakeChildren(TNode& node, std::vector<std::unique_ptr<TNode>>& into) {
    for (auto& entry : node.FSubDirectories) into.push_back(std::move(entry.second));
    node.FSubDirectories.clear();
  }

  std::string FAbsolutePath;
  std::string FPath;
  std::map<std::string, std::unique_ptr<TNode>> FSubDirectories;
  std::vector<TFileEntry> FFiles;
  std::unordered_map<std::string, size_t> FFileIndex;  // position in FFiles by key
};
