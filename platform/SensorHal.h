// Declaration of the platform's camera sensor HAL interface, as the test driver calls it.
#ifndef PLATFORM_SENSORHAL_H
#define PLATFORM_SENSORHAL_H

// The sensor HAL of the closed camera libraries. The order of the virtual operations is
// the library's own and binds, so it stays as declared here; the driver calls only
// createInstance, prepare, control, start, stop and release.
class SensorHal {
public:
    // Returns a new instance, or null when the platform has no sensor HAL.
    static SensorHal* createInstance();

    // Gives the instance back to the library; it must not be used afterwards.
    virtual int release() = 0;
    virtual int setSensorDev(int sensorDev) = 0;
    virtual int prepare() = 0;
    virtual int getSensorInfo(int infoId, int* value) = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual int setConfig(int configId, int value) = 0;
    virtual int control(int cmd, int arg1, int arg2, int arg3, int arg4) = 0;

protected:
    // Instances are created and freed by the library, never deleted by a caller.
    SensorHal() {}
    ~SensorHal() {}
};

#endif
