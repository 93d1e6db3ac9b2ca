// The base of the XML document model's nodes, and the intrusive reference that owns
// them. Counts are atomic so references to one tree may be taken and dropped on any
// thread; everything else about a tree belongs to one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace zk::xml {

enum xml_node_kind : int32_t {
  xml_kind_element = 1,
  xml_kind_attr_list = 2,
  xml_kind_cdata = 3,
};

class xml_node {
 public:
  xml_node(const xml_node&) = delete;
  xml_node& operator=(const xml_node&) = delete;

  int32_t kind() const { return kind_; }
  // An estimate of the bytes the node and what it owns take.
  virtual int64_t footprint() const = 0;

  void add_ref() { refcount_.fetch_add(1, std::memory_order_relaxed); }
  // Destroys the node when this was the last reference.
  void release() {
    if (refcount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // True when the caller's reference is the only one, so nothing else can reach the
  // node any more (there are no weak references).
  bool sole_owner() const { return refcount_.load(std::memory_order_acquire) == 1; }

 protected:
  // A node starts with one reference, its creator's.
  explicit xml_node(int32_t kind) : kind_(kind) {}
  virtual ~xml_node() = default;

 private:
  int32_t kind_;
  std::atomic<int32_t> refcount_{1};
};

// An owning reference: one add_ref on acquiring, one release on dropping.
template <class T>
class xml_ref {
 public:
  xml_ref() = default;
  // Shares `node` with its other owners.
  explicit xml_ref(T* node) : node_(node) {
    if (node_) node_->add_ref();
  }
  // Takes over the reference a new node is created with.
  static xml_ref adopt(T* node) {
    xml_ref ref;
    ref.node_ = node;
    return ref;
  }
  xml_ref(const xml_ref& other) : xml_ref(other.node_) {}
  xml_ref(xml_ref&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  template <class U>
  xml_ref(const xml_ref<U>& other) : xml_ref(other.get()) {}
  xml_ref& operator=(xml_ref other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  ~xml_ref() { reset(); }

  void reset() {
    if (T* node = std::exchange(node_, nullptr)) node->release();
  }

  T* get() const { return node_; }
  T* operator->() const { return node_; }
  T& operator*() const { return *node_; }
  explicit operator bool() const { return node_ != nullptr; }

 private:
  T* node_ = nullptr;
};

}  // namespace zk::xml
