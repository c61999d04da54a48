// The board: the current list's tasks in three columns by due date. A card can
// be completed, and dragged to another column, which changes its due date (with
// the undo toast saying how).
import { useMemo, useState } from 'preact/hooks';
import { boardColumns, dueForColumn, type BoardColumn } from '../lib/board';
import { dueState, formatDue, weekStart } from '../lib/dates';
import type { AppModel } from '../lib/model';
import { visibleListTasks } from '../lib/tasks';
import type { TaskRecord } from '../lib/types';
import { useToday } from './context';
import { IconCheck, IconCircle } from './icons';
import { EmptyState } from './ListView';
import { useRowWindow } from './rowWindow';

/** A card's height until it is drawn: a title, and a due date if it has one. */
const CARD_ESTIMATE = 66;
const CARD_ESTIMATE_UNDATED = 46;

interface CardsProps {
  model: AppModel;
  cards: TaskRecord[];
  today: string;
  dragId: string | null;
  onDrag: (id: string) => void;
  onDragEnd: () => void;
}

/** One column's cards, only those near the viewport drawn. */
function BoardCards({ model, cards, today, dragId, onDrag, onDragEnd }: CardsProps) {
  const shown = useRowWindow({
    keys: cards.map((t) => model.rowKey(t.id)),
    estimate: (i) => (cards[i].due ? CARD_ESTIMATE : CARD_ESTIMATE_UNDATED),
    pinned: [model.state.selectedTaskId, dragId].map((id) => id && model.rowKey(id)),
    focusTarget: (card) => card.querySelector<HTMLElement>('[data-card-open]'),
  });
  const overdue = (task: TaskRecord) => !task.completed && dueState(task.due, today) === 'overdue';
  return (
    <div class="flex flex-col gap-xs mt-sm" {...shown.container}>
      {shown.parts.map((part) => {
        if (part.kind === 'gap') return shown.filler(part, 'div');
        const task = cards[part.index];
        return (
          <div
            key={model.rowKey(task.id)}
            data-board-card
            data-task-id={task.id}
            {...shown.rowProps(part.index)}
            draggable
            class={`merl-board-card w-full rounded-md border p-sm cursor-grab${task.id === model.state.selectedTaskId ? ' ring-2 ring-primary/10' : ''}${task.id === dragId ? ' opacity-50' : ''}`}
            onDragStart={(e) => {
              e.dataTransfer?.setData('text/plain', task.id);
              if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
              onDrag(task.id);
            }}
            onDragEnd={onDragEnd}
          >
            <button
              type="button"
              tabIndex={-1}
              class="merl-completion flex items-center justify-center shrink-0 text-muted-soft"
              role="checkbox"
              aria-checked={task.completed ? 'true' : 'false'}
              aria-label={task.completed ? model.t('markIncomplete') : model.t('markComplete')}
              onClick={() => void model.toggleCompleted(task)}
            >
              {task.completed ? <IconCheck size={16} /> : <IconCircle size={16} />}
            </button>
            <button
              type="button"
              class="flex-1 min-w-0 text-left"
              data-card-open
              tabIndex={shown.tabStop(part.index)}
              aria-keyshortcuts="Space"
              onClick={() => model.selectTask(task.id)}
              onKeyDown={(e) => {
                // A column is one Tab stop: arrows walk its cards, Space completes one (Enter opens it).
                if (shown.moveFocusByKey(e, part.index)) return;
                if (e.key === ' ' && !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey) {
                  e.preventDefault();
                  void model.toggleCompleted(task);
                }
              }}
            >
              <div class={`text-title-md break-words${task.completed ? ' line-through text-muted' : ''}`}>{task.title}</div>
              {task.due && (
                <div
                  class={`text-caption mt-xxs${overdue(task) ? ' inline-block rounded px-xxs bg-rose-50 text-rose-700 dark:bg-rose-400/10 dark:text-rose-200' : ' text-muted'}`}
                  data-overdue={overdue(task) ? 'true' : undefined}
                >
                  {formatDue(task.due, today, model.lang)}
                </div>
              )}
            </button>
          </div>
        );
      })}
    </div>
  );
}

export function BoardView({ model }: { model: AppModel }) {
  const today = useToday();
  const [dragId, setDragId] = useState<string | null>(null);
  // A card dragged while a pass gives it Google's id is still the one dragged.
  const draggedId = dragId === null ? null : model.currentTaskId(dragId);
  const [overColumn, setOverColumn] = useState<BoardColumn | null>(null);
  const firstDay = weekStart(model.lang);
  const state = model.state;
  // One pass sorts the cards into columns, again only when the tasks, the day or the week change.
  const byColumn = useMemo(
    () => boardColumns(visibleListTasks(state, new Set(state.lingering)), today, firstDay),
    [state.snapshot.tasks, state.listId, state.query, state.settings.showCompletedTasks, state.lingering, today, firstDay],
  );
  const columns: Array<{ id: BoardColumn; title: string }> = [
    { id: 'high', title: model.t('boardHigh') },
    { id: 'medium', title: model.t('boardMedium') },
    { id: 'other', title: model.t('boardOther') },
  ];
  const endDrag = () => {
    setDragId(null);
    setOverColumn(null);
  };
  // Entering takes the drop as well as moving over: a drop straight after the
  // pointer reaches the column, before any move over it, still lands.
  const takeDrop = (e: DragEvent, column: BoardColumn) => {
    e.preventDefault();
    if (overColumn !== column) setOverColumn(column);
  };
  const drop = (column: BoardColumn) => {
    const task = draggedId ? model.state.snapshot.tasks.find((t) => t.id === draggedId) : undefined;
    setDragId(null);
    setOverColumn(null);
    if (!task) return;
    const due = dueForColumn(task, column, today, firstDay);
    if (due !== null) void model.rescheduleFromBoard(task, due, today);
  };
  return (
    <div class="merl-workspace merl-board-workspace">
      <div class="grid grid-cols-1 md:grid-cols-3 gap-md">
        {columns.map((column) => {
          const cards = byColumn[column.id];
          return (
            <section
              key={column.id}
              data-board-priority={column.id}
              class={`rounded-xl min-w-0${overColumn === column.id && dragId ? ' is-drop-target' : ''}`}
              onDragEnter={(e) => takeDrop(e, column.id)}
              onDragOver={(e) => takeDrop(e, column.id)}
              onDragLeave={(e) => !(e.currentTarget as HTMLElement).contains(e.relatedTarget as Node | null) && setOverColumn(null)}
              onDrop={(e) => {
                e.preventDefault();
                drop(column.id);
              }}
            >
              <div class="flex items-center justify-between">
                <h2>{column.title}</h2>
                <span class="text-caption text-muted tabular-nums">{cards.length}</span>
              </div>
              {cards.length === 0 ? (
                <div class="mt-sm">
                  <EmptyState compact title={model.t('boardEmpty')} text="" />
                </div>
              ) : (
                <BoardCards model={model} cards={cards} today={today} dragId={draggedId} onDrag={setDragId} onDragEnd={endDrag} />
              )}
            </section>
          );
        })}
      </div>
    </div>
  );
}
