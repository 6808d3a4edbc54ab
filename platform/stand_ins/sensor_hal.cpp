// Host stand-in for the platform's sensor HAL: traces each call and does nothing else.
#include "SensorHal.h"

#include <string>

#include "trace.h"

namespace {

// A sensor that accepts every operation and reports success.
class HostSensorHal final : public SensorHal {
public:
    int release() override
    {
        trace_call("SensorHal::release");
        delete this;
        return 0;
    }
    int setSensorDev(int sensorDev) override
    {
        trace_call("SensorHal::setSensorDev " + std::to_string(sensorDev));
        return 0;
    }
    int prepare() override
    {
        trace_call("SensorHal::prepare");
        return 0;
    }
    int getSensorInfo(int infoId, int* value) override
    {
        trace_call("SensorHal::getSensorInfo " + std::to_string(infoId));
        if (value != nullptr)
            *value = 0;
        return 0;
    }
    int start() override
    {
        trace_call("SensorHal::start");
        return 0;
    }
    int stop() override
    {
        trace_call("SensorHal::stop");
        return 0;
    }
    int setConfig(int configId, int value) override
    {
        trace_call("SensorHal::setConfig " + std::to_string(configId) + " " +
                   std::to_string(value));
        return 0;
    }
    int control(int cmd, int arg1, int arg2, int arg3, int arg4) override
    {
        trace_call("SensorHal::control " + std::to_string(cmd) + " " + std::to_string(arg1) +
                   " " + std::to_string(arg2) + " " + std::to_string(arg3) + " " +
                   std::to_string(arg4));
        return 0;
    }
};

}  // namespace

// Yields null when FBSHOT_STUB_NO_SENSOR is 1, as on a device without a sensor HAL.
SensorHal* SensorHal::createInstance()
{
    trace_call("SensorHal::createInstance");
    if (stand_in_flag("FBSHOT_STUB_NO_SENSOR"))
        return nullptr;
    return new HostSensorHal;
}
