#include "platform/testing/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr int MAX_LINKS = 8;  // links followed in one lookup before ELOOP

const char* op_name(FileOp op) {
  static const char* names[] = {"open",  "read", "read_at", "write", "write_at", "seek",   "truncate", "info",           "info_at",
                                "sync",  "close", "lock", "remove", "rename",   "make_directory", "list_directory",
                                "change_mode"};
  return names[static_cast<int>(op)];
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i && path.compare(i, j - i, ".") != 0) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

bool writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

}  // namespace

MemoryFileSystem::MemoryFileSystem()
    : root_(std::make_shared<Node>()), counts_(static_cast<size_t>(FileOp::change_mode) + 1, 0) {
  root_->kind = FileKind::directory;
  root_->mode = 0755;
}

// ---- the tree, for tests

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::walk(std::shared_ptr<Node> from, const std::string& path,
                                                               int depth) const {
  std::shared_ptr<Node> node = path.starts_with('/') ? root_ : from;
  for (const std::string& part : components(path)) {
    node = follow(from, node, depth);
    if (node == nullptr || node->kind != FileKind::directory) return nullptr;
    auto it = node->entries.find(part);
    if (it == node->entries.end()) return nullptr;
    from = node;
    node = it->second;
  }
  return node;
}

// A link is looked up from the directory that holds it.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::follow(std::shared_ptr<Node> parent, std::shared_ptr<Node> node,
                                                                 int depth) const {
  while (node != nullptr && node->kind == FileKind::symbolic_link) {
    if (++depth > MAX_LINKS) return nullptr;
    node = walk(parent, node->data, depth);
  }
  return node;
}

void MemoryFileSystem::add_directory(const std::string& path, int mode) {
  std::shared_ptr<Node> node = root_;
  for (const std::string& part : components(path)) {
    std::shared_ptr<Node>& next = node->entries[part];
    if (next == nullptr) {
      next = std::make_shared<Node>();
      next->kind = FileKind::directory;
      next->mode = 0755;
    }
    node = next;
  }
  node->mode = mode;
}

namespace {
std::pair<std::string, std::string> split_last(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}
}  // namespace

void MemoryFileSystem::add_file(const std::string& path, const std::string& data, int mode) {
  auto [dir, name] = split_last(path);
  add_directory(dir);
  auto node = std::make_shared<Node>();
  node->data = data;
  node->mode = mode;
  walk(root_, dir, 0)->entries[name] = node;
}

void MemoryFileSystem::add_link(const std::string& path, const std::string& target) {
  auto [dir, name] = split_last(path);
  add_directory(dir);
  auto node = std::make_shared<Node>();
  node->kind = FileKind::symbolic_link;
  node->data = target;
  walk(root_, dir, 0)->entries[name] = node;
}

void MemoryFileSystem::erase(const std::string& path) {
  auto [dir, name] = split_last(path);
  if (auto parent = walk(root_, dir, 0); parent != nullptr) parent->entries.erase(name);
}

bool MemoryFileSystem::exists(const std::string& path) const { return walk(root_, path, 0) != nullptr; }

std::string MemoryFileSystem::contents(const std::string& path) const {
  auto node = walk(root_, path, 0);
  return node != nullptr && node->kind == FileKind::regular ? node->data : "";
}

std::vector<std::string> MemoryFileSystem::names_in(const std::string& path) const {
  std::vector<std::string> names;
  auto node = follow(root_, walk(root_, path, 0), 0);
  if (node != nullptr)
    for (const auto& [name, entry] : node->entries) names.push_back(name);
  return names;
}

void MemoryFileSystem::fail(FileOp op, int nth, int err) {
  planned_.push_back({op, calls(op) + nth, err, {}});
}

void MemoryFileSystem::before(FileOp op, int nth, std::function<void()> hook) {
  planned_.push_back({op, calls(op) + nth, 0, std::move(hook)});
}

// ---- the calls

// Counts the call, runs its hooks and returns the planned failure, if any.
int MemoryFileSystem::begin(FileOp op, const std::string& what) {
  int n = ++counts_[static_cast<size_t>(op)];
  int err = 0;
  for (const Planned& p : planned_) {
    if (p.op != op || p.at != n) continue;
    if (p.hook) p.hook();
    if (p.err != 0) err = p.err;
  }
  if (err != 0) log.push_back(std::string("fail ") + op_name(op) + " " + what + " " + std::to_string(err));
  return err;
}

MemoryFileSystem::Open* MemoryFileSystem::find(int fd) {
  auto it = open_.find(fd);
  return it == open_.end() ? nullptr : &it->second;
}

int MemoryFileSystem::resolve_parent(int dir, const std::string& path, Place* place) const {
  std::shared_ptr<Node> start = root_;
  std::string base = "";
  if (!path.starts_with('/') && dir != AT_FDCWD) {
    auto it = open_.find(dir);
    if (it == open_.end()) return EBADF;
    if (it->second.node->kind != FileKind::directory) return ENOTDIR;
    start = it->second.node;
    base = it->second.path;
  }
  std::vector<std::string> parts = components(path);
  if (parts.empty()) return EINVAL;  // the calls here name an entry, not a directory itself
  std::shared_ptr<Node> node = path.starts_with('/') ? root_ : start;
  std::string shown = path.starts_with('/') ? "" : base;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "..") return EINVAL;  // not modelled
    auto it = node->entries.find(parts[i]);
    if (it == node->entries.end()) return ENOENT;
    std::shared_ptr<Node> next = follow(node, it->second, 0);
    if (next == nullptr) return ENOENT;
    if (next->kind != FileKind::directory) return ENOTDIR;
    node = next;
    shown += "/" + parts[i];
  }
  place->parent = node;
  place->name = parts.back();
  place->shown = shown + "/" + parts.back();
  return 0;
}

int MemoryFileSystem::open(int dir, const std::string& path, int flags, int mode, int* fd) {
  Place place;
  int err = resolve_parent(dir, path, &place);
  if (int planned = begin(FileOp::open, err == 0 ? place.shown : path); planned != 0) return planned;
  if (err != 0) return err;
  auto it = place.parent->entries.find(place.name);
  std::shared_ptr<Node> node;
  if (it != place.parent->entries.end()) {
    if ((flags & O_CREAT) && (flags & O_EXCL)) return EEXIST;
    node = it->second;
    if (node->kind == FileKind::symbolic_link) {
      // The kernel's answers: a link is not a directory, and otherwise a loop.
      if (flags & O_NOFOLLOW) return (flags & O_DIRECTORY) ? ENOTDIR : ELOOP;
      node = follow(place.parent, node, 0);
      if (node == nullptr) return ENOENT;  // creating through a dangling link is not modelled
    }
    if ((flags & O_DIRECTORY) && node->kind != FileKind::directory) return ENOTDIR;
    if (node->kind == FileKind::directory && writes(flags)) return EISDIR;
    if ((flags & O_TRUNC) && writes(flags) && node->kind == FileKind::regular) {
      node->data.clear();
      log.push_back("truncate " + place.shown);
    }
  } else {
    if (!(flags & O_CREAT)) return ENOENT;
    node = std::make_shared<Node>();
    node->mode = mode & 0777;
    place.parent->entries[place.name] = node;
    log.push_back("create " + place.shown);
  }
  int d = next_fd_++;
  open_[d] = Open{node, place.shown, flags, 0};
  *fd = d;
  return 0;
}

int MemoryFileSystem::read(int fd, char* buffer, size_t n, size_t* got) {
  Open* o = find(fd);
  if (int planned = begin(FileOp::read, o ? o->path : "?"); planned != 0) return planned;
  if (o == nullptr || (o->flags & O_ACCMODE) == O_WRONLY) return EBADF;
  if (o->node->kind == FileKind::directory) return EISDIR;
  const std::string& data = o->node->data;
  size_t at = static_cast<size_t>(std::min<int64_t>(o->offset, static_cast<int64_t>(data.size())));
  size_t take = std::min(n, data.size() - at);
  std::memcpy(buffer, data.data() + at, take);
  o->offset += static_cast<int64_t>(take);
  *got = take;
  return 0;
}

int MemoryFileSystem::read_at(int fd, int64_t offset, char* buffer, size_t n, size_t* got) {
  Open* o = find(fd);
  if (int planned = begin(FileOp::read_at, o ? o->path : "?"); planned != 0) return planned;
  if (o == nullptr || (o->flags & O_ACCMODE) == O_WRONLY) return EBADF;
  if (o->node->kind == FileKind::directory) return EISDIR;
  if (offset < 0) return EINVAL;
  const std::string& data = o->node->data;
  size_t at = static_cast<size_t>(std::min<int64_t>(offset, static_cast<int64_t>(data.size())));
  size_t take = std::min(n, data.size() - at);
  std::memcpy(buffer, data.data() + at, take);
  *got = take;
  return 0;
}

int MemoryFileSystem::write(int fd, const char* data, size_t n, size_t* put) {
  Open* o = find(fd);
  if (int planned = begin(FileOp::write, o ? o->path : "?"); planned != 0) return planned;
  if (o == nullptr || !writes(o->flags)) return EBADF;
  std::string& bytes = o->node->data;
  if (o->flags & O_APPEND) o->offset = static_cast<int64_t>(bytes.size());
  size_t at = static_cast<size_t>(o->offset);
  if (bytes.size() < at + n) bytes.resize(at + n);
  std::memcpy(bytes.data() + at, data, n);
  o->offset += static_cast<int64_t>(n);
  *put = n;
  log.push_back("write " + o->path + " " + std::to_string(n));
  return 0;
}

int MemoryFileSystem::write_at(int fd, int64_t offset, const char* data, size_t n, size_t* put) {
  Open* o = find(fd);
  if (int planned = begin(FileOp::write_at, o ? o->path : "?"); planned != 0) return planned;
  if (o == nullptr || !writes(o->flags)) return EBADF;
  if (offset < 0) return EINVAL;
  std::string& bytes = o->node->data;
  size_t at = static_cast<size_t>(offset);
  if (bytes.size() < at + n) bytes.resize(at + n);
  std::memcpy(bytes.data() + at, data, n);
  *put = n;
  log.push_back("write " + o->path + " " + std::to_string(n) + " at " + std::to_string(offset));
  return 0;
}

int MemoryFileSystem::seek(int fd, int64_t offset) {
  Open* o = find(fd);
  if (int planned = begin(FileOp::seek, o ? o->path : "?"); planned != 0) return planned;
  if (o == nullptr) return EBADF;
  if (offset < 0) return EINVAL;
  o->offset = offset;
  return 0;
}

int MemoryFileSystem::truncate(int fd, int64_t size) {
  Open* o = find(fd);
  if (int planned = begin(FileOp::truncate, o ? o->path : "?"); planned != 0) return planned;
  if (o == nullptr || !writes(o->flags)) return EBADF;
  o->node->data.resize(static_cast<size_t>(size));
  log.push_back("truncate " + o->path);
  return 0;
}

namespace {
FileInfo info_of(const MemoryFileSystem::Node& node) {
  FileInfo i;
  i.kind = node.kind;
  i.owner_writable = (node.mode & 0200) != 0;
  i.mode = node.mode & 07777;
  i.size = node.kind == FileKind::directory ? 4096 : static_cast<int64_t>(node.data.size());
  return i;
}
}  // namespace

int MemoryFileSystem::info(int fd, FileInfo* i) {
  Open* o = find(fd);
  if (int planned = begin(FileOp::info, o ? o->path : "?"); planned != 0) return planned;
  if (o == nullptr) return EBADF;
  *i = info_of(*o->node);
  return 0;
}

int MemoryFileSystem::info_at(int dir, const std::string& path, bool follow_link, FileInfo* i) {
  Place place;
  int err = resolve_parent(dir, path, &place);
  if (int planned = begin(FileOp::info_at, err == 0 ? place.shown : path); planned != 0) return planned;
  if (err != 0) return err;
  auto it = place.parent->entries.find(place.name);
  if (it == place.parent->entries.end()) return ENOENT;
  std::shared_ptr<Node> node = follow_link ? follow(place.parent, it->second, 0) : it->second;
  if (node == nullptr) return ENOENT;
  *i = info_of(*node);
  return 0;
}

int MemoryFileSystem::sync(int fd) {
  Open* o = find(fd);
  if (int planned = begin(FileOp::sync, o ? o->path : "?"); planned != 0) return planned;
  if (o == nullptr) return EBADF;
  log.push_back("sync " + o->path);
  return 0;
}

int MemoryFileSystem::change_mode(int fd, int mode) {
  Open* o = find(fd);
  if (int planned = begin(FileOp::change_mode, o ? o->path : "?"); planned != 0) return planned;
  if (o == nullptr) return EBADF;
  o->node->mode = mode & 07777;
  log.push_back("mode " + o->path + " " + std::to_string(mode & 07777));
  return 0;
}

int MemoryFileSystem::close(int fd) {
  Open* o = find(fd);
  if (o == nullptr) {
    begin(FileOp::close, "?");
    return EBADF;
  }
  std::string path = o->path;
  if (o->node->lock_holder == fd) o->node->lock_holder = -1;
  open_.erase(fd);  // released even when the close reports an error, as Linux does
  return begin(FileOp::close, path);
}

int MemoryFileSystem::lock(int fd, bool wait) {
  Open* o = find(fd);
  if (int planned = begin(FileOp::lock, o ? o->path : "?"); planned != 0) return planned;
  if (o == nullptr) return EBADF;
  if (o->node->lock_holder >= 0 && o->node->lock_holder != fd) return wait ? EDEADLK : EWOULDBLOCK;
  o->node->lock_holder = fd;
  log.push_back("lock " + o->path);
  return 0;
}

int MemoryFileSystem::remove(int dir, const std::string& path) {
  Place place;
  int err = resolve_parent(dir, path, &place);
  if (int planned = begin(FileOp::remove, err == 0 ? place.shown : path); planned != 0) return planned;
  if (err != 0) return err;
  auto it = place.parent->entries.find(place.name);
  if (it == place.parent->entries.end()) return ENOENT;
  if (it->second->kind == FileKind::directory) return EISDIR;
  place.parent->entries.erase(it);
  log.push_back("remove " + place.shown);
  return 0;
}

int MemoryFileSystem::rename(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  Place a, b;
  int err = resolve_parent(from_dir, from, &a);
  if (err == 0) err = resolve_parent(to_dir, to, &b);
  if (int planned = begin(FileOp::rename, err == 0 ? a.shown + " " + b.shown : from + " " + to); planned != 0)
    return planned;
  if (err != 0) return err;
  auto it = a.parent->entries.find(a.name);
  if (it == a.parent->entries.end()) return ENOENT;
  std::shared_ptr<Node> node = it->second;
  a.parent->entries.erase(it);
  b.parent->entries[b.name] = node;
  log.push_back("rename " + a.shown + " " + b.shown);
  return 0;
}

int MemoryFileSystem::make_directory(int dir, const std::string& path, int mode) {
  Place place;
  int err = resolve_parent(dir, path, &place);
  if (int planned = begin(FileOp::make_directory, err == 0 ? place.shown : path); planned != 0) return planned;
  if (err != 0) return err;
  if (place.parent->entries.count(place.name) != 0) return EEXIST;
  auto node = std::make_shared<Node>();
  node->kind = FileKind::directory;
  node->mode = mode & 0777;
  place.parent->entries[place.name] = node;
  log.push_back("mkdir " + place.shown);
  return 0;
}

int MemoryFileSystem::list_directory(int fd, std::vector<std::string>* names) {
  Open* o = find(fd);
  if (int planned = begin(FileOp::list_directory, o ? o->path : "?"); planned != 0) return planned;
  if (o == nullptr) return EBADF;
  if (o->node->kind != FileKind::directory) return ENOTDIR;
  names->clear();
  for (const auto& [name, entry] : o->node->entries) names->push_back(name);
  return 0;
}
