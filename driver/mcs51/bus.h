// The memory an MCS-51 core sees outside itself: on our cards one window that is
// both program memory (code fetch, MOVC) and external data memory (MOVX).
#pragma once

#include <cstdint>
#include <span>

namespace kepdmx33 {

class Mcs51Bus {
 public:
  virtual ~Mcs51Bus() = default;
  // Code fetch and MOVC.
  virtual std::uint8_t ReadCode(std::uint16_t address) = 0;
  // MOVX.
  virtual std::uint8_t ReadData(std::uint16_t address) = 0;
  virtual void WriteData(std::uint16_t address, std::uint8_t value) = 0;

  // When code memory is one block of bytes whose size is a power of two,
  // repeating through the address space, the block: the core then fetches
  // from it without a call. Empty when ReadCode must be asked.
  std::span<const std::uint8_t> code_block() const { return code_block_; }

 protected:
  void set_code_block(std::span<const std::uint8_t> block) { code_block_ = block; }

 private:
  std::span<const std::uint8_t> code_block_;
};

// A bus over a block of bytes serving code and data alike. Its size must be a
// power of two: the upper address lines are not decoded, so the block repeats
// through the 64 KiB address space (a 4 KiB card window answers 0x1400 as 0x400).
class Mcs51WindowBus final : public Mcs51Bus {
 public:
  explicit Mcs51WindowBus(std::span<std::uint8_t> window)
      : window_(window), mask_(static_cast<std::uint16_t>(window.size() - 1)) {
    set_code_block(window);
  }

  std::uint8_t ReadCode(std::uint16_t address) override { return window_[address & mask_]; }
  std::uint8_t ReadData(std::uint16_t address) override { return window_[address & mask_]; }
  void WriteData(std::uint16_t address, std::uint8_t value) override {
    window_[address & mask_] = value;
  }

 private:
  std::span<std::uint8_t> window_;
  std::uint16_t mask_;
};

}  // namespace kepdmx33
