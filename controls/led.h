// A clickable LED indicator with a label: a square of the label's height at the left end, bright
// green RGB(0,255,0) when lit, dark green RGB(0,127,0) when off, the button-shadow colour when
// disabled; the label's text to the right of it. A click toggles m_bOn; disabling turns it off.
// It is a tab stop: with the keyboard focus (the style's focus frame round the text) Space
// toggles it as a click does. Screen readers see a check box named by the label, checked while lit.
//
//     auto* d3 = new CLed("LED D3", page);
//     SetControlId(d3, 1013);
//     PlaceDlu(d3, 273, 32, 40, 8);
//     ... at the next polling tick: board.SetLed(3, d3->m_bOn);
#pragma once

#include <QLabel>
#include <QString>

class CLed : public QLabel {
    Q_OBJECT
public:
    explicit CLed(const QString& text = QString(), QWidget* parent = nullptr);
    ~CLed() override;

    bool m_bOn = false; // lit; read by the owner

    // What a click does: m_bOn flips, the LED is redrawn and clicked() is emitted.
    void Toggle();

    // Lit, dark, disabled colours in use.
    static constexpr QRgb kOnColour = 0xFF00FF00;  // RGB(0,255,0)
    static constexpr QRgb kOffColour = 0xFF007F00; // RGB(0,127,0)

signals:
    // After a click has toggled m_bOn; on is the new state.
    void clicked(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Tells assistive technology that the lit state changed.
    void NotifyState();
};
