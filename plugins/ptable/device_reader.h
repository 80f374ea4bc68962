// The disk as a SectorSource, read through the device layer's dev_read.
#pragma once

#include <cstdint>
#include <optional>

#include "corehub.h"
#include "sector_source.h"

namespace ptable {

class DeviceSource : public SectorSource {
public:
    // The source for device `dev`, or nullopt when the device record or the
    // device layer's read call is missing. Its log records name `function`,
    // the exported partition-table checker the source reads for.
    static std::optional<DeviceSource> open(uint8_t dev, const char* function);

protected:
    bool read_into(uint64_t offset, std::span<std::byte> out) override;

private:
    DeviceSource(qv_dev_info* record, uint8_t dev, uint32_t sector_size, const char* function)
        : SectorSource(record->size, sector_size), record_(record), dev_(dev), function_(function) {}

    qv_dev_info* record_;
    uint8_t dev_;
    const char* function_;
};

}  // namespace ptable
