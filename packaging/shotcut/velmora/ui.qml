// Shotcut's panel for the frei0r filter velmora.so: the same parameters,
// defaults and keyframes as Kdenlive's description of it
// (/usr/share/kdenlive/effects/frei0r_velmora.xml). The controls show
// velmora's own units; the filter gets the raw frei0r values.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.KeyframableFilter {
    // the plug-in's parameter indices
    property string autoParam: '0'
    property string channelParam: '1'
    property string thresholdParam: '4'
    property string methodParam: '5'
    property string blockParam: '6'
    property string periodViewParam: '7'
    property string frequencyViewParam: '8'
    property string periodParam: '9'
    property string angleParam: '10'
    // the plug-in's own defaults, raw
    property double thresholdDefault: 4 / 256
    property double periodDefault: 0
    property double angleDefault: 0
    property var switches: [autoParam, blockParam, periodViewParam, frequencyViewParam]
    property var switchDefaults: [1, 0, 0, 0]

    function setControls() {
        setKeyframableControls();
        autoCheck.checked = filter.getDouble(autoParam) >= 0.5;
        blockCheck.checked = filter.getDouble(blockParam) >= 0.5;
        periodViewCheck.checked = filter.getDouble(periodViewParam) >= 0.5;
        frequencyViewCheck.checked = filter.getDouble(frequencyViewParam) >= 0.5;
        channelCombo.currentIndex = Math.round(filter.getDouble(channelParam) * 2);
        methodCombo.currentIndex = Math.round(filter.getDouble(methodParam) * 3);
    }

    function setKeyframableControls() {
        var position = getPosition();
        blockUpdate = true;
        thresholdSlider.value = filter.getDouble(thresholdParam, position) * 256;
        thresholdKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(thresholdParam) > 0;
        periodSlider.value = filter.getDouble(periodParam, position) * 1000;
        periodKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(periodParam) > 0;
        angleSlider.value = filter.getDouble(angleParam, position) * 180;
        angleKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(angleParam) > 0;
        blockUpdate = false;
        enableControls(isSimpleKeyframesActive());
    }

    function enableControls(enabled) {
        thresholdSlider.enabled = periodSlider.enabled = angleSlider.enabled = enabled;
    }

    function updateSimpleKeyframes() {
        setKeyframableControls();
        updateFilter(thresholdParam, thresholdSlider.value / 256, thresholdKeyframesButton, null);
        updateFilter(periodParam, periodSlider.value / 1000, periodKeyframesButton, null);
        updateFilter(angleParam, angleSlider.value / 180, angleKeyframesButton, null);
    }

    keyframableParameters: [thresholdParam, periodParam, angleParam]
    startValues: [thresholdDefault, periodDefault, angleDefault]
    middleValues: [thresholdDefault, periodDefault, angleDefault]
    endValues: [thresholdDefault, periodDefault, angleDefault]
    width: 400
    height: 320
    Component.onCompleted: {
        if (filter.isNew) {
            for (var i = 0; i < switches.length; ++i)
                filter.set(switches[i], switchDefaults[i]);
            filter.set(channelParam, 0);
            filter.set(methodParam, 0);
            filter.set(thresholdParam, thresholdDefault);
            filter.set(periodParam, periodDefault);
            filter.set(angleParam, angleDefault);
            filter.savePreset(preset.parameters);
        }
        setControls();
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 4

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            parameters: [autoParam, channelParam, thresholdParam, methodParam, blockParam, periodViewParam, frequencyViewParam, periodParam, angleParam]
            Layout.columnSpan: 3
            onBeforePresetLoaded: {
                resetSimpleKeyframes();
            }
            onPresetSelected: {
                setControls();
                initializeSimpleKeyframes();
            }
        }

        Label {
        }

        CheckBox {
            id: autoCheck

            text: qsTr('Find the stripes automatically')
            Layout.columnSpan: 2
            onClicked: filter.set(autoParam, checked ? 1 : 0)
        }

        Shotcut.UndoButton {
            onClicked: {
                autoCheck.checked = true;
                filter.set(autoParam, 1);
            }
        }

        Label {
            text: qsTr('Channel')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: channelCombo

            implicitWidth: 200
            Layout.columnSpan: 2
            model: [qsTr('Luma (Y)'), qsTr('Blue difference (Cb)'), qsTr('Red difference (Cr)')]
            onActivated: filter.set(channelParam, currentIndex / 2)
        }

        Shotcut.UndoButton {
            onClicked: {
                channelCombo.currentIndex = 0;
                filter.set(channelParam, 0);
            }
        }

        Label {
            text: qsTr('Threshold')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: thresholdSlider

            minimumValue: 0
            maximumValue: 256
            stepSize: 1
            decimals: 0
            onValueChanged: updateFilter(thresholdParam, thresholdSlider.value / 256, thresholdKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: thresholdSlider.value = thresholdDefault * 256
        }

        Shotcut.KeyframesButton {
            id: thresholdKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, thresholdParam, thresholdSlider.value / 256);
            }
        }

        Label {
            text: qsTr('Period')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: periodSlider

            minimumValue: 0
            maximumValue: 1000
            stepSize: 0.001
            decimals: 3
            suffix: ' px'
            onValueChanged: updateFilter(periodParam, periodSlider.value / 1000, periodKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: periodSlider.value = periodDefault * 1000
        }

        Shotcut.KeyframesButton {
            id: periodKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, periodParam, periodSlider.value / 1000);
            }
        }

        Label {
            text: qsTr('Angle')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: angleSlider

            minimumValue: -90
            maximumValue: 90
            stepSize: 0.01
            decimals: 2
            suffix: ' °'
            onValueChanged: updateFilter(angleParam, angleSlider.value / 180, angleKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: angleSlider.value = angleDefault * 180
        }

        Shotcut.KeyframesButton {
            id: angleKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, angleParam, angleSlider.value / 180);
            }
        }

        Label {
            text: qsTr('Method')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: methodCombo

            implicitWidth: 200
            Layout.columnSpan: 2
            model: [qsTr('Automatic'), qsTr('Local windows'), qsTr('Whole frame'), qsTr('Compatible (velmora.auf)')]
            onActivated: filter.set(methodParam, currentIndex / 3)
        }

        Shotcut.UndoButton {
            onClicked: {
                methodCombo.currentIndex = 0;
                filter.set(methodParam, 0);
            }
        }

        Label {
        }

        CheckBox {
            id: blockCheck

            text: qsTr('Block mode')
            Layout.columnSpan: 2
            onClicked: filter.set(blockParam, checked ? 1 : 0)
        }

        Shotcut.UndoButton {
            onClicked: {
                blockCheck.checked = false;
                filter.set(blockParam, 0);
            }
        }

        Label {
        }

        CheckBox {
            id: periodViewCheck

            text: qsTr('Period view')
            Layout.columnSpan: 2
            onClicked: filter.set(periodViewParam, checked ? 1 : 0)
        }

        Shotcut.UndoButton {
            onClicked: {
                periodViewCheck.checked = false;
                filter.set(periodViewParam, 0);
            }
        }

        Label {
        }

        CheckBox {
            id: frequencyViewCheck

            text: qsTr('Frequency view')
            Layout.columnSpan: 2
            onClicked: filter.set(frequencyViewParam, checked ? 1 : 0)
        }

        Shotcut.UndoButton {
            onClicked: {
                frequencyViewCheck.checked = false;
                filter.set(frequencyViewParam, 0);
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Connections {
        function onChanged() {
            setKeyframableControls();
        }

        function onInChanged() {
            updateSimpleKeyframes();
        }

        function onOutChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateInChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateOutChanged() {
            updateSimpleKeyframes();
        }

        function onPropertyChanged() {
            setKeyframableControls();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setKeyframableControls();
        }

        target: producer
    }
}
