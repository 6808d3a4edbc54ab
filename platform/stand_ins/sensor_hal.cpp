// Host stand-in for the platform's sensor HAL: traces each call and does nothing else.
#include "SensorHal.h"

#include "trace.h"

namespace {

// A sensor that accepts every operation and reports success.
class HostSensorHal final : public SensorHal {
public:
    int release() override
    {
        enter_call("SensorHal::release", 0, nullptr);
        delete this;
        return 0;
    }
    int setSensorDev(int sensorDev) override
    {
        enter_call("SensorHal::setSensorDev", 0, "%d", sensorDev);
        return 0;
    }
    int prepare() override
    {
        enter_call("SensorHal::prepare", 0, nullptr);
        return 0;
    }
    int getSensorInfo(int infoId, int* value) override
    {
        enter_call("SensorHal::getSensorInfo", 0, "%d", infoId);
        if (value != nullptr)
            *value = 0;
        return 0;
    }
    int start() override
    {
        enter_call("SensorHal::start", 0, nullptr);
        return 0;
    }
    int stop() override
    {
        enter_call("SensorHal::stop", 0, nullptr);
        return 0;
    }
    int setConfig(int configId, int value) override
    {
        enter_call("SensorHal::setConfig", 0, "%d %d", configId, value);
        return 0;
    }
    int control(int cmd, int arg1, int arg2, int arg3, int arg4) override
    {
        enter_call("SensorHal::control", 0, "%d %d %d %d %d", cmd, arg1, arg2, arg3, arg4);
        return 0;
    }
};

}  // namespace

// Yields null when FBSHOT_STUB_NO_SENSOR is 1, as on a device without a sensor HAL.
SensorHal* SensorHal::createInstance()
{
    enter_call("SensorHal::createInstance", 0, nullptr);
    if (no_sensor_wanted())
        return nullptr;
    return new HostSensorHal;
}
