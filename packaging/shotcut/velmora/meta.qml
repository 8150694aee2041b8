// Shotcut's entry for the frei0r filter velmora.so (MLT service
// frei0r.velmora): its name and search words in the filter list, and the
// parameters that take keyframes. Properties are the plug-in's parameter
// indices, as Shotcut names frei0r parameters; values are the raw frei0r
// values (threshold: units / 256, period: pixels / 1000, angle: degrees / 180).
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr("Beat Noise Removal")
    keywords: qsTr('beat noise stripes interference analog capture velmora', 'search keywords for the Beat Noise Removal video filter') + ' beat noise velmora'
    mlt_service: "frei0r.velmora"
    qml: "ui.qml"

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['4', '9', '10']
        parameters: [
            Parameter {
                name: qsTr('Threshold')
                property: '4'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Period')
                property: '9'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Angle')
                property: '10'
                isCurve: true
                minimum: -0.5
                maximum: 0.5
            }
        ]
    }
}
