#pragma once
// Raw bytes from the C heap that grow in place (realloc) and are freed with
// their owner; move-only. For packed records that are moved with memmove and
// must not be zero-filled each time the block grows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

class TMemoryBlock {
public:
    TMemoryBlock() = default;
    TMemoryBlock(TMemoryBlock&& other) noexcept : FData(std::exchange(other.FData, nullptr)) {}
    TMemoryBlock& operator=(TMemoryBlock&& other) noexcept
    {
        if (this != &other) {
            std::free(FData);
            FData = std::exchange(other.FData, nullptr);
        }
        return *this;
    }
    ~TMemoryBlock() { std::free(FData); }

    uint8_t* Data() const { return FData; }
    // Keeps the first bytes up to the smaller size; 0 frees the block.
    // std::bad_alloc when the heap refuses (the old block stays as it was).
    void Resize(size_t bytes)
    {
        if (bytes == 0) {
            std::free(std::exchange(FData, nullptr));
            return;
        }
        void* block = std::realloc(FData, bytes);
        if (!block)
            throw std::bad_alloc();
        FData = static_cast<uint8_t*>(block);
    }

private:
    uint8_t* FData = nullptr;
};
