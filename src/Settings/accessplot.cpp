/*
 * Turns a usage log into a bar chart. A click on the load button runs slotUsersStat, which gets
 * the records from UsageReport, has makeScene draw them and hands the picture to the view. The
 * scale is settled first: scaleMaximum gives the value all heights are measured against, and
 * scaleStep spaces the lines from it. The records live no longer than the slot, while the scene
 * stays in m_scene for as long as the view shows it.
 */
#include "Settings/accessplot.h"

#include "sessions/usagereport.h"

#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPen>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace {

// Scene units; y grows downwards, the base line is at the plot's height.
const int kPlotHeight = 200;
// The top of the scale stays this far below the frame's top edge.
const int kTopMargin = 10;
const int kBarWidth = 3;
const int kMinimumScale = 100;

// Multiplies before dividing, since integer division would otherwise cut nearly every result to 0.
// With maximum 100, a value of 50 gives 95 and a value of 100 gives 190, ten units short of the
// frame. The maximum must not be 0, which scaleMaximum's floor of 100 ensures.
int heightOf(int value, int maximum)
{
    return value * (kPlotHeight - kTopMargin) / maximum;
}

QPen dottedPen()
{
    QPen pen(Qt::lightGray);
    pen.setStyle(Qt::DotLine);
    return pen;
}

} // namespace

AccessPlot::AccessPlot(QWidget* parent)
    : AbstractSettingsWidget(parent)
{
    m_view = new QGraphicsView(this);
    m_view->setAccessibleName(QStringLiteral("График загруженности сервера"));
    m_loadPB = new QPushButton(QStringLiteral("Загрузить из файла"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_loadPB);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view, 1);
    layout->addLayout(buttons);
    connect(m_loadPB, &QPushButton::clicked, this, &AccessPlot::slotUsersStat);
}

AccessPlot::~AccessPlot()
{
    // Members are destroyed before the base class deletes the child view, so the view lets go of
    // the scene while both still exist.
    m_view->setScene(nullptr);
}

QString AccessPlot::title() const
{
    return QStringLiteral("График загруженности сервера");
}

int AccessPlot::scaleMaximum(const QList<UsageRecord*>& records)
{
    int maximum = kMinimumScale;
    for (const UsageRecord* record : records)
        maximum = qMax(maximum, record->count);
    return maximum;
}

// Aims at about ten lines or fewer by rounding a tenth of the maximum to a convenient step: 100
// gives 25, 300 gives 50, 1200 gives 250. A tenth above 500 gives 1000.
int AccessPlot::scaleStep(int maximum)
{
    const int tenth = maximum / 10;
    if (tenth < 25)
        return 25;
    if (tenth < 50)
        return 50;
    for (const int step : {100, 250, 500}) {
        if (tenth <= step)
            return step;
    }
    return 1000;
}

QGraphicsScene* AccessPlot::makeScene(const QList<UsageRecord*>& records)
{
    auto* scene = new QGraphicsScene;
    const int width = kBarWidth * records.size();
    const int maximum = scaleMaximum(records);
    const int step = scaleStep(maximum);
    scene->addRect(0, 0, width, kPlotHeight);

    // The maximum itself gets no line: for 100 the lines stand at 25, 50 and 75.
    for (int value = step; value < maximum; value += step) {
        const int y = kPlotHeight - heightOf(value, maximum);
        scene->addLine(-kBarWidth, y, width + kBarWidth, y, dottedPen());
        QGraphicsSimpleTextItem* label = scene->addSimpleText(QString::number(value));
        const QRectF box = label->boundingRect();
        label->setPos(-kBarWidth - box.width(), y - box.height() / 2);
    }

    QString previousDay;
    for (int i = 0; i < records.size(); ++i) {
        const int x = kBarWidth * i;
        const int height = heightOf(records[i]->count, maximum);
        scene->addRect(x, kPlotHeight - height, kBarWidth, height, QPen(), QBrush(Qt::lightGray));
        const QString day = records[i]->dateText();
        // The first bar is tested by index, because an empty day text would compare equal to the
        // initial previousDay and go unmarked.
        if (i == 0 || day != previousDay) {
            scene->addSimpleText(day)->setPos(x, kPlotHeight);
            scene->addLine(x, kPlotHeight, x, 0, dottedPen());
        }
        previousDay = day;
    }
    return scene;
}

void AccessPlot::slotUsersStat()
{
    QList<UsageRecord*> records = UsageReport::loadUsageRecords();
    // Frees the records on both ways out, the early return for an empty list included; that return
    // leaves the earlier plot in place.
    const auto release = qScopeGuard([&records] { qDeleteAll(records); });
    if (records.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Мониторинг доступа"), QStringLiteral("Нет данных"),
                                 QMessageBox::Ok);
        return;
    }
    // The view moves to the new scene before the assignment to m_scene destroys the old one.
    std::unique_ptr<QGraphicsScene> scene(makeScene(records));
    m_view->setScene(scene.get());
    m_scene = std::move(scene);
}
