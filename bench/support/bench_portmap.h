// A port map filled with the benchmarks' devices (bench_records.h), in a
// root of its own with the modules the map needs and any others asked for.
#pragma once
#include <initializer_list>
#include "PortMap.h"
#include "bench_records.h"

namespace qv::bench {

class MapProfile {
public:
    explicit MapProfile(int devices, std::initializer_list<const char*> moreModules = {}) {
        for (const char* m : moreModules) ok_ = ok_ && qv::test::RegisterModule(m);
        map_ = Make<IPortMap>(VIPROGID_PortMap);
        ok_ = ok_ && root_.ok() && map_;
        for (int i = 0; ok_ && i < devices; ++i) ok_ = map_->Add(MapDevice(i).get()) == S_OK;
    }
    MapProfile(const MapProfile&) = delete;
    MapProfile& operator=(const MapProfile&) = delete;
    bool ok() const { return ok_; }
    IPortMap* map() const { return map_.get(); }

private:
    Root root_{"qvxml", "qvliTickets", "qvliArchives", "qvliDevContent", "qvliSvcContent", "qvliSvcList", "qvliDevList",
               "qvliPortMap"};
    qv::ComPtr<IPortMap> map_;
    bool ok_ = true;
};

}  // namespace qv::bench
