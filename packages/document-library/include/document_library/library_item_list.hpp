#pragma once
// The library's items as one list whose items are shared with the lists
// read before and after it: a reload that found a few rows changed makes a
// new list of pointers, one new item per changed row, instead of copying
// every item. Neither a list nor an item changes once made, so a list
// handed out stays exactly what it was, whatever later reloads publish.
#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "document_library/library_item.hpp"

namespace document_library {

class LibraryItemList {
    using Storage = std::vector<std::shared_ptr<const LibraryItem>>;

public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = LibraryItem;
        using difference_type = std::ptrdiff_t;
        using pointer = const LibraryItem*;
        using reference = const LibraryItem&;

        const_iterator() = default;
        explicit const_iterator(Storage::const_iterator at) : at_(at) {}

        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        reference operator[](difference_type offset) const { return *at_[offset]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++at_;
            return before;
        }
        const_iterator& operator--() {
            --at_;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator before = *this;
            --at_;
            return before;
        }
        const_iterator& operator+=(difference_type offset) {
            at_ += offset;
            return *this;
        }
        const_iterator& operator-=(difference_type offset) {
            at_ -= offset;
            return *this;
        }
        friend const_iterator operator+(const_iterator at, difference_type offset) { return at += offset; }
        friend const_iterator operator+(difference_type offset, const_iterator at) { return at += offset; }
        friend const_iterator operator-(const_iterator at, difference_type offset) { return at -= offset; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
        friend std::strong_ordering operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.at_ <=> b.at_;
        }

    private:
        Storage::const_iterator at_;
    };
    using iterator = const_iterator;
    using value_type = LibraryItem;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const LibraryItem&;
    using const_reference = const LibraryItem&;

    LibraryItemList() = default;
    // Each item moved into a place of its own.
    explicit LibraryItemList(std::vector<LibraryItem> items);

    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    const LibraryItem& operator[](std::size_t index) const { return *items_[index]; }
    // Throws std::out_of_range past the end.
    const LibraryItem& at(std::size_t index) const { return *items_.at(index); }
    const LibraryItem& front() const { return *items_.front(); }
    const LibraryItem& back() const { return *items_.back(); }
    const_iterator begin() const noexcept { return const_iterator(items_.cbegin()); }
    const_iterator end() const noexcept { return const_iterator(items_.cend()); }

    // The item as this list shares it with others: the same pointer in two
    // lists is the same, unchanged item.
    const std::shared_ptr<const LibraryItem>& shared(std::size_t index) const { return items_[index]; }
    // A copy of every item, for work that needs a vector of its own.
    std::vector<LibraryItem> copies() const;

    // Building a list before it is handed out.
    void reserve(std::size_t count) { items_.reserve(count); }
    void push_back(std::shared_ptr<const LibraryItem> item) { items_.push_back(std::move(item)); }
    void push_back(LibraryItem item) { items_.push_back(std::make_shared<const LibraryItem>(std::move(item))); }

private:
    Storage items_;
};

}  // namespace document_library
