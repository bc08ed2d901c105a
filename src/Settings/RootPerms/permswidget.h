#pragma once

#include <QWidget>

class QCheckBox;

// Three boxes of a permission mask (1 read, 2 read and write, 4 full
// access) that keep a higher right implying the lower ones, so the mask is
// always 0, 1, 3 or 7.
class PermsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PermsWidget(QWidget* parent = nullptr);

    void setMask(int mask);
    int mask() const;

private slots:
    void slotReadChanged(int state);
    void slotReadWriteChanged(int state);
    void slotFullChanged(int state);

private:
    QCheckBox* m_read;
    QCheckBox* m_readWrite;
    QCheckBox* m_full;
};
